# The DLLs a Windows build of the program loads at run time, and the folders that hold them beside
# the executables: Qt's libraries and its platform plugin, the mingw runtime, zlib and OpenSSL, which
# Qt loads for HTTPS only when it finds it.

get_target_property(_qtcore Qt5::Core IMPORTED_LOCATION_RELEASE)
get_filename_component(VELMORA_QT_BIN ${_qtcore} DIRECTORY)
get_filename_component(VELMORA_QT_PREFIX ${VELMORA_QT_BIN} DIRECTORY)

function(_velmora_runtime_file var name)
    find_file(${var} ${name} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH PATHS ${ARGN})
    if(NOT ${var})
        message(FATAL_ERROR "${name}, which the Windows program loads, is not in ${ARGN}")
    endif()
endfunction()

# The compiler's own runtime, where Debian's mingw-w64 keeps it.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
                OUTPUT_VARIABLE _libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(_gccdir ${_libstdcxx} DIRECTORY)
set(_mingw /usr/x86_64-w64-mingw32)
_velmora_runtime_file(VELMORA_DLL_STDCXX libstdc++-6.dll ${_gccdir})
_velmora_runtime_file(VELMORA_DLL_GCC libgcc_s_seh-1.dll ${_gccdir})
_velmora_runtime_file(VELMORA_DLL_PTHREAD libwinpthread-1.dll ${_mingw}/lib ${_mingw}/bin)
_velmora_runtime_file(VELMORA_DLL_ZLIB zlib1.dll ${_mingw}/bin ${_mingw}/lib)
_velmora_runtime_file(VELMORA_DLL_SSL libssl-3-x64.dll ${VELMORA_QT_PREFIX}/openssl/bin)
_velmora_runtime_file(VELMORA_DLL_CRYPTO libcrypto-3-x64.dll ${VELMORA_QT_PREFIX}/openssl/bin)

set(VELMORA_RUNTIME_DLLS
    ${VELMORA_QT_BIN}/Qt5Core.dll ${VELMORA_QT_BIN}/Qt5Gui.dll ${VELMORA_QT_BIN}/Qt5Widgets.dll ${VELMORA_QT_BIN}/Qt5Network.dll
    ${VELMORA_DLL_STDCXX} ${VELMORA_DLL_GCC} ${VELMORA_DLL_PTHREAD} ${VELMORA_DLL_ZLIB}
    ${VELMORA_DLL_SSL} ${VELMORA_DLL_CRYPTO})
set(VELMORA_RUNTIME_PLATFORMS ${VELMORA_QT_PREFIX}/plugins/platforms/qwindows.dll)
set(VELMORA_RUNTIME_STYLES ${VELMORA_QT_PREFIX}/plugins/styles/qwindowsvistastyle.dll)

# A stripped copy of `file` in `dir`, added to the list named `list`: Debian's mingw runtime carries its
# symbols and debugging sections (libstdc++-6.dll is 24 MB, 2 MB without them), which a user never needs.
function(_velmora_stripped_copy file dir name list)
    add_custom_command(OUTPUT ${dir}/${name}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
        COMMAND ${CMAKE_STRIP} --strip-all -o ${dir}/${name} ${file}
        DEPENDS ${file}
        VERBATIM)
    set(${list} ${${list}} ${dir}/${name} PARENT_SCOPE)
endfunction()

# Stripped copies of the files after `list` in `dir`, under their own names, added to the list named `list`.
function(_velmora_stripped_copies dir list)
    set(copies ${${list}})
    foreach(file ${ARGN})
        get_filename_component(name ${file} NAME)
        _velmora_stripped_copy(${file} ${dir} ${name} copies)
    endforeach()
    set(${list} ${copies} PARENT_SCOPE)
endfunction()

# The stripped copies of the runtime (and `extra` files) in `dir`, added to the list named `list`.
function(_velmora_runtime_copies dir list)
    set(copies ${${list}})
    _velmora_stripped_copies(${dir} copies ${VELMORA_RUNTIME_DLLS} ${ARGN})
    _velmora_stripped_copies(${dir}/platforms copies ${VELMORA_RUNTIME_PLATFORMS})
    _velmora_stripped_copies(${dir}/styles copies ${VELMORA_RUNTIME_STYLES})
    set(${list} ${copies} PARENT_SCOPE)
endfunction()

# Keeps `dir` holding the runtime (and `extra` files), checked at every build.
function(velmora_windows_runtime target dir)
    set(outputs)
    _velmora_runtime_copies(${dir} outputs ${ARGN})
    add_custom_target(${target} ALL DEPENDS ${outputs})
endfunction()

set(_velmora_prune ${CMAKE_CURRENT_LIST_DIR}/windows-prune.cmake)

# The folder a user receives: the executable `target` as `name` in `dir`, with its runtime beside it, and
# nothing else.
function(velmora_windows_deploy target dir name)
    set(outputs)
    _velmora_stripped_copy($<TARGET_FILE:${target}> ${dir} ${name} outputs)
    _velmora_runtime_copies(${dir} outputs)
    set(keep)
    foreach(file ${outputs})
        file(RELATIVE_PATH relative ${dir} ${file})
        list(APPEND keep ${relative})
    endforeach()
    string(REPLACE ";" "|" keep "${keep}")
    add_custom_target(${target}_deploy ALL
        COMMAND ${CMAKE_COMMAND} -DDIR=${dir} -DKEEP=${keep} -P ${_velmora_prune}
        DEPENDS ${outputs}
        VERBATIM)
endfunction()
