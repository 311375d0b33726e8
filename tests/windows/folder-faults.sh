#!/bin/sh
# folder-faults.sh FOLDER QT: check-folder.sh passes the user's folder and fails a copy of it with each
# fault that still lets the program start under wine, naming the fault: the files Qt loads by name missing,
# a console program, a runtime DLL that is not stripped, a DLL or plugin that nothing loads (from QT, the
# Qt for Windows the folder was made with).
folder=$1
qt=$2
here=$(dirname "$0")
# Without its folder the copies would be made in the root folder.
work=$(mktemp -d) || { echo "folder-faults.sh: could not make a folder for the copies" >&2; exit 1; }
trap 'rm -rf "$work"' EXIT
status=0

# expect CASE TEXT: check-folder.sh fails the copy in $work/CASE and says TEXT.
expect() {
    out=$(sh "$here/check-folder.sh" "$work/$1" 2>&1)
    if [ $? -eq 0 ] || ! printf "%s\n" "$out" | grep -qF -- "$2"; then
        printf "%s\n" "$out"
        echo "folder-faults.sh: FAIL: $1: expected a failure saying \"$2\""
        status=1
    else
        echo "folder-faults.sh: PASS: $1: $2"
    fi
}

out=$(sh "$here/check-folder.sh" "$folder" 2>&1) || { printf "%s\n" "$out"; echo "folder-faults.sh: FAIL: the folder itself"; status=1; }

cp -r "$folder" "$work/noOpenSsl"
rm "$work/noOpenSsl/libssl-3-x64.dll" "$work/noOpenSsl/libcrypto-3-x64.dll"
expect noOpenSsl "Qt5Network.dll loads libssl-3-x64.dll, which is not in the folder"
expect noOpenSsl "Qt5Network.dll loads libcrypto-3-x64.dll, which is not in the folder"

cp -r "$folder" "$work/noPlugins"
rm "$work/noPlugins/platforms/qwindows.dll" "$work/noPlugins/styles/qwindowsvistastyle.dll"
expect noPlugins "Qt loads platforms/qwindows.dll, which is not in the folder"
expect noPlugins "Qt loads styles/qwindowsvistastyle.dll, which is not in the folder"

cp -r "$folder" "$work/console"
x86_64-w64-mingw32-objcopy --subsystem console "$folder/Velmora.exe" "$work/console/Velmora.exe"
expect console "Velmora.exe is not a GUI program: its subsystem is (Windows CUI)"

# The C++ runtime as the compiler ships it.
cp -r "$folder" "$work/unstripped"
cp "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)" "$work/unstripped/"
expect unstripped "libstdc++-6.dll is not stripped"

# Qt's own files that the program does not load, stripped as the folder's files are.
cp -r "$folder" "$work/unused"
strip="x86_64-w64-mingw32-strip --strip-all"
$strip -o "$work/unused/Qt5Concurrent.dll" "$qt/bin/Qt5Concurrent.dll" &&
    $strip -o "$work/unused/platforms/qminimal.dll" "$qt/plugins/platforms/qminimal.dll" ||
    { echo "folder-faults.sh: FAIL: unused: no Qt for Windows at \"$qt\" to take the files from"; status=1; }
expect unused "Qt5Concurrent.dll is loaded by nothing: no file in the folder imports it and Qt does not load it by name"
expect unused "platforms/qminimal.dll is loaded by nothing"

exit $status
