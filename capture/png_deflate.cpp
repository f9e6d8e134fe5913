#include "capture/png_deflate.h"

#include <zlib.h>

#include <cstring>
#include <string>
#include <utility>

#include "capture/errors.h"

namespace {

constexpr std::uint8_t SIGNATURE[8] = {137, 80, 78, 71, 13, 10, 26, 10};

std::uint32_t be32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// A chunk of type with its length and CRC.
void put_chunk(std::vector<std::uint8_t>& out, const char* type, const std::uint8_t* data, std::size_t size) {
    put32(out, static_cast<std::uint32_t>(size));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    if (size > 0) out.insert(out.end(), data, data + size);
    put32(out, static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(size + 4))));
}

bool inflate_all(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    out.resize(in.size() * 4 + 4096);
    int result = Z_OK;
    for (;;) {
        if (z.total_out == out.size()) out.resize(out.size() * 2);
        z.next_out = out.data() + z.total_out;
        z.avail_out = static_cast<uInt>(out.size() - z.total_out);
        result = inflate(&z, Z_NO_FLUSH);
        // Done, damaged, or short of input with room to spare.
        if (result == Z_STREAM_END || (result != Z_OK && result != Z_BUF_ERROR) ||
            (result == Z_BUF_ERROR && z.avail_out != 0))
            break;
    }
    out.resize(z.total_out);
    inflateEnd(&z);
    return result == Z_STREAM_END;
}

bool deflate_all(const std::vector<std::uint8_t>& in, int level, std::vector<std::uint8_t>& out) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    out.resize(deflateBound(&z, static_cast<uLong>(in.size())));
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return result == Z_STREAM_END;
}

class RecompressedFrame : public PreparedFrame {
public:
    RecompressedFrame(std::unique_ptr<PreparedFrame> inner, int level) : inner_(std::move(inner)), level_(level) {}

    void prepare(const PixelBuffer& pixels, const DacColours& dac) override {
        inner_->prepare(pixels, dac);
        if (!recompress_png(inner_->data(), inner_->size(), level_, png_))
            throw CaptureError("cannot compress the PNG again");
        data_ = png_.data();
        size_ = png_.size();
    }

    std::size_t memory() const override { return inner_->memory() + png_.capacity(); }

private:
    std::unique_ptr<PreparedFrame> inner_;
    int level_;
    std::vector<std::uint8_t> png_;
};

}  // namespace

bool recompress_png(const std::uint8_t* data, std::size_t size, int level, std::vector<std::uint8_t>& out) {
    if (size < sizeof SIGNATURE || std::memcmp(data, SIGNATURE, sizeof SIGNATURE) != 0) return false;
    // The chunks before the picture data, the data, and those after.
    std::size_t at = sizeof SIGNATURE, first_idat = 0, after_idat = 0;
    std::vector<std::uint8_t> compressed;
    bool ended = false;
    while (!ended) {
        if (size - at < 12) return false;
        const std::uint32_t length = be32(data + at);
        if (length > size - at - 12) return false;
        const char* type = reinterpret_cast<const char*>(data + at + 4);
        if (std::memcmp(type, "IDAT", 4) == 0) {
            if (after_idat != 0 && after_idat != at) return false;  // IDAT chunks must follow each other
            if (first_idat == 0) first_idat = at;
            compressed.insert(compressed.end(), data + at + 8, data + at + 8 + length);
            after_idat = at + 12 + length;
        }
        ended = std::memcmp(type, "IEND", 4) == 0;
        at += 12 + static_cast<std::size_t>(length);
    }
    if (first_idat == 0) return false;
    std::vector<std::uint8_t> rows, again;
    if (!inflate_all(compressed, rows) || !deflate_all(rows, level, again)) return false;
    if (again.size() >= compressed.size()) {
        out.assign(data, data + size);
        return true;
    }
    out.assign(data, data + first_idat);
    put_chunk(out, "IDAT", again.data(), again.size());
    out.insert(out.end(), data + after_idat, data + at);
    return true;
}

std::unique_ptr<PreparedFrame> recompressed_frame(std::unique_ptr<PreparedFrame> inner, int level) {
    return std::make_unique<RecompressedFrame>(std::move(inner), level);
}
