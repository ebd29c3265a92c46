# cmake -DMAP=FILE -DBUILD_DIR=DIR -DCOMPONENTS=FILE [-DPYTHON=PYTHON3]
#       [-DOUTPUT=FILE -DTITLE=TEXT [-DWINDOWS_TEXT=ON]] -P notices.cmake
#
# What a program's link took from others, read from its link map: every
# file of another project's that the link used (an object file, or an
# archive that gave it a member), and the Debian package that installed it.
# Two views of it: COMPONENTS, those packages as CycloneDX components, for
# the bills of materials (cmake/sbom.cmake); and OUTPUT, the third-party
# notices of a statically linked program, which give each package's
# copyright file, whose terms go with each copy. A Windows text has CR LF
# line ends and a byte-order mark: the copyright files are UTF-8, which
# Notepad reads as UTF-8 only by the mark.

include(${CMAKE_CURRENT_LIST_DIR}/TarrionJson.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/TarrionPurl.cmake)

# Only the lines that name an input: "LOAD FILE", and an archive member
# pulled in, "ARCHIVE(MEMBER)" at the start of a line.
file(STRINGS ${MAP} used REGEX "^(LOAD [^ ]+\\.o$|[^ ]+\\.a\\([^)]+\\))")
list(TRANSFORM used REPLACE "^LOAD " "")
list(TRANSFORM used REPLACE "^([^ ]+\\.a)\\(.*" "\\1")
list(REMOVE_DUPLICATES used)

# Each file's package, asked of dpkg at once: each query reads its whole
# database. The project's own objects are in the build tree. Debian records
# the path it installed, which may be a link to the file.
set(asked "")
foreach(file IN LISTS used)
    get_filename_component(path ${file} ABSOLUTE BASE_DIR ${BUILD_DIR})
    get_filename_component(real ${path} REALPATH)
    string(FIND "${path}" "${BUILD_DIR}/" own)
    if(NOT own EQUAL 0)
        list(APPEND asked ${path} ${real})
    endif()
endforeach()
execute_process(COMMAND dpkg-query --search ${asked} OUTPUT_VARIABLE found ERROR_QUIET)
string(REGEX MATCHALL "[^\n]+" found "${found}")
# What dpkg said: each path it knows, beside its package.
set(known_paths "")
set(known_owners "")
foreach(line IN LISTS found)
    if(line MATCHES "^([^ :,]+(:[^ :,]+)?): (.+)$")
        list(APPEND known_paths "${CMAKE_MATCH_3}")
        list(APPEND known_owners "${CMAKE_MATCH_1}")
    endif()
endforeach()
# Each file linked, beside its package: the path's own, else its target's.
set(linked_paths "")
set(linked_owners "")
while(asked)
    list(POP_FRONT asked path real)
    list(FIND known_paths "${path}" index)
    if(index EQUAL -1)
        list(FIND known_paths "${real}" index)
    endif()
    if(index EQUAL -1)
        message(FATAL_ERROR "${path}, linked into the program, is in no Debian package: "
            "its notice cannot be found")
    endif()
    list(GET known_owners ${index} package)
    list(APPEND linked_paths ${path})
    list(APPEND linked_owners ${package})
endwhile()
set(packages ${linked_owners})
list(REMOVE_DUPLICATES packages)
list(SORT packages)
# paths_of(<out> <package>): the files linked from that package, sorted.
function(paths_of out package)
    set(paths "")
    foreach(path owner IN ZIP_LISTS linked_paths linked_owners)
        if(owner STREQUAL package)
            list(APPEND paths ${path})
        endif()
    endforeach()
    list(SORT paths)
    set(${out} "${paths}" PARENT_SCOPE)
endfunction()

set(text "Third-party notices: ${TITLE}\n\n")
string(APPEND text
    "The program is linked statically with code that others wrote, from the\n"
    "Debian packages below. For each package this names the files that the\n"
    "link took code from, then gives the package's copyright file, whose\n"
    "terms come with every copy of the program.\n")
# The components are JSON, which CMake writes from 3.19 on; its cpack, which
# writes the bills of materials of them, runs no scripts after a package
# before then either. Their package URLs are made in Python, by PYTHON, the
# python3 that CMake found, without which no package is made, nor its bill
# of materials.
set(json FALSE)
if(CMAKE_VERSION VERSION_GREATER_EQUAL 3.19 AND PYTHON)
    set(json TRUE)
endif()
set(components "[]")
set(refs "[]")
foreach(package IN LISTS packages)
    string(REGEX REPLACE ":.*" "" name ${package})
    execute_process(COMMAND dpkg-query --show --showformat=\${Version}\n\${Architecture} ${package}
        OUTPUT_VARIABLE shown RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "dpkg-query cannot show ${package}")
    endif()
    string(REGEX REPLACE "\n.*" "" version "${shown}")
    string(REGEX REPLACE ".*\n" "" arch "${shown}")
    set(copyright /usr/share/doc/${name}/copyright)
    if(NOT EXISTS ${copyright})
        message(FATAL_ERROR "${package} has no ${copyright}")
    endif()
    file(READ ${copyright} terms)
    paths_of(paths ${package})
    set(names ${paths})
    list(TRANSFORM names REPLACE "^.*/" "")
    list(SORT names)
    list(JOIN names ", " names)
    string(REPEAT "=" 72 rule)
    string(APPEND text "\n${rule}\n${name} ${version}\nLinked from it: ${names}\n${rule}\n"
        "\n${terms}")

    if(NOT json)
        continue()
    endif()
    # The package URL, as the provenance has it too: one maker, in Python.
    tarrion_purl(purl ${PYTHON} ${name} ${arch} ${version})
    tarrion_json_string(purl "${purl}")
    tarrion_json_string(name "${name}")
    tarrion_json_string(version "${version}")
    set(component "{}")
    string(JSON component SET "${component}" type "\"library\"")
    string(JSON component SET "${component}" bom-ref "${purl}")
    string(JSON component SET "${component}" name "${name}")
    string(JSON component SET "${component}" version "${version}")
    string(JSON component SET "${component}" purl "${purl}")
    # The licence, where the copyright file is machine-readable: that of
    # its paragraph for every file.
    set(every_file "\nFiles: \\*\n([^\n]+\n)*License: ([^\n]+)")
    if(terms MATCHES "^Format: [^\n]*\n" AND terms MATCHES "${every_file}")
        tarrion_json_string(licence "${CMAKE_MATCH_2}")
        string(JSON component SET "${component}" licenses "[{}]")
        string(JSON component SET "${component}" licenses 0 expression "${licence}")
    endif()
    string(JSON component SET "${component}" components "[]")
    set(index 0)
    foreach(path IN LISTS paths)
        tarrion_json_string(path "${path}")
        string(JSON component SET "${component}" components ${index} "{}")
        string(JSON component SET "${component}" components ${index} type "\"file\"")
        string(JSON component SET "${component}" components ${index} name "${path}")
        math(EXPR index "${index} + 1")
    endforeach()
    string(JSON end LENGTH "${components}")
    string(JSON components SET "${components}" ${end} "${component}")
    string(JSON refs SET "${refs}" ${end} "${purl}")
endforeach()
# The components, and tarrion's dependence on each.
if(json)
    set(linked "{}")
    string(JSON linked SET "${linked}" components "${components}")
    string(JSON linked SET "${linked}" dependencies "[{}]")
    string(JSON linked SET "${linked}" dependencies 0 ref "\"tarrion\"")
    string(JSON linked SET "${linked}" dependencies 0 dependsOn "${refs}")
    file(WRITE ${COMPONENTS} "${linked}\n")
endif()
if(NOT DEFINED OUTPUT)
    return()
endif()
if(WINDOWS_TEXT)
    string(REPLACE "\n" "\r\n" text "${text}")
    string(ASCII 239 187 191 byte_order_mark)
    string(PREPEND text "${byte_order_mark}")
endif()
file(WRITE ${OUTPUT} "${text}")
