// Whether the compiler fused a multiplication and an addition into one
// multiply-add, which rounds once where the show's arithmetic rounds twice.
// Compilers for ARM and IBM Z do so unless told not to. Exits 1 if fused.
#include <cstdio>

namespace {
// Read at run time, so nothing is worked out by the compiler.
volatile double double_input = 1 + 0x1p-30;
volatile float float_input = 1 + 0x1p-13;
}  // namespace

int main() {
    // x * x is 1 + 2^-29 + 2^-60 exactly (2^-12 and 2^-26 for the float):
    // rounded, its last term is lost and the difference is 0; fused, that
    // term is what remains.
    const double d = double_input;
    const float f = float_input;
    const double double_rest = d * d - (1 + 0x1p-29);
    const float float_rest = f * f - (1 + 0x1p-12f);
    if (double_rest != 0 || float_rest != 0) {
        std::printf("fused multiply-add: %a and %a left where rounding leaves 0\n", double_rest,
                    static_cast<double>(float_rest));
        return 1;
    }
    std::printf("multiplications and additions rounded apart\n");
    return 0;
}
