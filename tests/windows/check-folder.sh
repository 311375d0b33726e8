#!/bin/sh
# check-folder.sh FOLDER: every DLL that the executables, DLLs and plugins in FOLDER import is in FOLDER
# or is part of Windows. Wine has DLLs of its own that Windows lacks (zlib1.dll among them), so a
# program that starts under wine may still miss one on a Windows machine. Qt loads some files by name,
# which no import table shows: its platform plugin, the style, and OpenSSL, without which there is no
# HTTPS and so no update. The folder holds nothing else: a DLL that no file there imports and that Qt does
# not load by name is never loaded. Every file is stripped: the folder is what a user downloads. The
# executables are GUI programs: a console program opens a console window at every start, and closing it
# ends the program.
folder=$1
objdump=x86_64-w64-mingw32-objdump
windows=" advapi32.dll bcrypt.dll comctl32.dll comdlg32.dll crypt32.dll d3d11.dll d3d9.dll dnsapi.dll
 dwmapi.dll dxgi.dll gdi32.dll imm32.dll iphlpapi.dll kernel32.dll mpr.dll msvcrt.dll netapi32.dll ntdll.dll
 ole32.dll oleaut32.dll secur32.dll setupapi.dll shell32.dll shlwapi.dll user32.dll userenv.dll uxtheme.dll
 version.dll winmm.dll winspool.drv wintrust.dll ws2_32.dll wtsapi32.dll "
present=$(ls "$folder" | tr 'A-Z' 'a-z')
# What Qt loads by name, beside the folder's own imports.
plugins="platforms/qwindows.dll styles/qwindowsvistastyle.dll"
imported=
status=0
checked=0
for file in "$folder"/*.exe "$folder"/*.dll "$folder"/*/*.dll; do
    [ -f "$file" ] || continue
    checked=$((checked + 1))
    if $objdump -f "$file" | grep -qE '(HAS_SYMS|HAS_DEBUG)'; then
        echo "${file#"$folder"/} is not stripped"
        status=1
    fi
    for dll in $($objdump -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p'); do
        name=$(echo "$dll" | tr 'A-Z' 'a-z')
        imported="$imported $name"
        case "$windows" in *[[:space:]]"$name"[[:space:]]*) continue ;; esac
        case "$name" in api-ms-win-*) continue ;; esac
        if ! echo "$present" | grep -qxF "$name"; then
            echo "${file#"$folder"/} needs $dll, which is not in the folder"
            status=1
        fi
    done
done
# Qt's Network library names the OpenSSL libraries it loads.
if [ -f "$folder/Qt5Network.dll" ]; then
    openssl=$(strings "$folder/Qt5Network.dll" | grep -xE 'lib(ssl|crypto)-[0-9_]+(-x64)?' | sort -u)
    [ -n "$openssl" ] || { echo "Qt5Network.dll names no OpenSSL library: it has no TLS"; status=1; }
    for name in $openssl; do
        [ -f "$folder/$name.dll" ] || { echo "Qt5Network.dll loads $name.dll, which is not in the folder"; status=1; }
        imported="$imported $(echo "$name.dll" | tr 'A-Z' 'a-z')"
    done
fi
for name in $plugins; do
    [ -f "$folder/$name" ] || { echo "Qt loads $name, which is not in the folder"; status=1; }
done
# Windows finds an imported DLL beside the executable, never in a folder below it.
for file in "$folder"/*.dll "$folder"/*/*.dll; do
    [ -f "$file" ] || continue
    name=${file#"$folder"/}
    case " $plugins " in *[[:space:]]"$name"[[:space:]]*) continue ;; esac
    case "$name" in
    */*) ;;
    *) case "$imported " in *[[:space:]]"$(echo "$name" | tr 'A-Z' 'a-z')"[[:space:]]*) continue ;; esac ;;
    esac
    echo "$name is loaded by nothing: no file in the folder imports it and Qt does not load it by name"
    status=1
done
for file in "$folder"/*.exe; do
    [ -f "$file" ] || continue
    subsystem=$($objdump -p "$file" | sed -n 's/^Subsystem[[:space:]]*[0-9a-f]*[[:space:]]*//p')
    if [ "$subsystem" != "(Windows GUI)" ]; then
        echo "${file#"$folder"/} is not a GUI program: its subsystem is $subsystem"
        status=1
    fi
done
[ "$checked" -gt 0 ] || { echo "nothing to check in $folder"; exit 1; }
[ "$status" = 0 ] && echo "$checked files checked"
exit $status
