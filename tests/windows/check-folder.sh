#!/bin/sh
# check-folder.sh FOLDER: every DLL that the executables, DLLs and plugins in FOLDER import is in FOLDER
# or is part of Windows. Wine has DLLs of its own that Windows lacks (zlib1.dll among them), so a
# program that starts under wine may still miss one on a Windows machine.
folder=$1
objdump=x86_64-w64-mingw32-objdump
windows=" advapi32.dll bcrypt.dll comctl32.dll comdlg32.dll crypt32.dll d3d11.dll d3d9.dll dnsapi.dll
 dwmapi.dll dxgi.dll gdi32.dll imm32.dll iphlpapi.dll kernel32.dll mpr.dll msvcrt.dll netapi32.dll ntdll.dll
 ole32.dll oleaut32.dll secur32.dll setupapi.dll shell32.dll shlwapi.dll user32.dll userenv.dll uxtheme.dll
 version.dll winmm.dll winspool.drv wintrust.dll ws2_32.dll wtsapi32.dll "
present=$(ls "$folder" | tr 'A-Z' 'a-z')
status=0
checked=0
for file in "$folder"/*.exe "$folder"/*.dll "$folder"/*/*.dll; do
    [ -f "$file" ] || continue
    checked=$((checked + 1))
    for dll in $($objdump -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p'); do
        name=$(echo "$dll" | tr 'A-Z' 'a-z')
        case "$windows" in *[[:space:]]"$name"[[:space:]]*) continue ;; esac
        case "$name" in api-ms-win-*) continue ;; esac
        if ! echo "$present" | grep -qxF "$name"; then
            echo "${file#"$folder"/} needs $dll, which is not in the folder"
            status=1
        fi
    done
done
[ "$checked" -gt 0 ] || { echo "nothing to check in $folder"; exit 1; }
[ "$status" = 0 ] && echo "$checked files checked"
exit $status
