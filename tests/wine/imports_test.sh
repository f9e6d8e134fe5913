#!/usr/bin/env bash
# The Windows programs import DLLs only from those that Windows always takes
# from the system folder (its KnownDLLs); any other is looked for beside the
# program first, where someone may have planted one.
#   imports_test.sh OBJDUMP WINDOWS_BUILD_DIR
set -u
objdump=$1
build=$2
known=" advapi32.dll clbcatq.dll combase.dll comdlg32.dll coml2.dll gdi32.dll gdiplus.dll imagehlp.dll imm32.dll
 kernel32.dll msctf.dll msvcrt.dll normaliz.dll nsi.dll ole32.dll oleaut32.dll psapi.dll rpcrt4.dll sechost.dll
 setupapi.dll shcore.dll shell32.dll shlwapi.dll user32.dll wldap32.dll ws2_32.dll "
status=0
for program in "$build/platform/win32/papermoons.exe" "$build/platform/win32/papermoons.scr" \
    "$build/papermoons-capture.exe"; do
    imports=$("$objdump" -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z')
    [ -n "$imports" ] || { echo "FAIL: no imports read from $program"; exit 1; }
    for dll in $imports; do
        case $known in
        *" $dll "*) ;;
        *) echo "FAIL: $(basename "$program") imports $dll, which Windows may load from beside it"; status=1 ;;
        esac
    done
done
[ $status -eq 0 ] && echo "every import is one of the system's known DLLs"
exit $status
