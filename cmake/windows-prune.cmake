# cmake -DDIR=<folder> -DKEEP=<a|b/c|...> -P windows-prune.cmake: removes every file in the folder, at any
# depth, whose path in it is not in KEEP, so that a file the build no longer puts there (a DLL dropped from
# the runtime) does not stay in the user's folder of an existing build tree.
cmake_minimum_required(VERSION 3.16)
string(REPLACE "|" ";" keep "${KEEP}")
file(GLOB_RECURSE present RELATIVE ${DIR} ${DIR}/*)
foreach(file ${present})
    if(NOT file IN_LIST keep)
        message(STATUS "Removing ${DIR}/${file}, which the folder no longer holds")
        file(REMOVE ${DIR}/${file})
    endif()
endforeach()
