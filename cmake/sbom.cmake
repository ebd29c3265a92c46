# The bill of materials of each package that cpack has just made, a
# CycloneDX document beside it, PACKAGE.cdx.json: tarrion, its licence and
# the SHA-256 of the program as packaged; the components of the Debian
# packages whose code its link took (cmake/notices.cmake); for the .deb,
# what its Depends asks of the system. Run by cpack after each package
# (CPACK_POST_BUILD_SCRIPTS), and after the scripts that make a package of
# the same files beside cpack's, which list it in CPACK_TARRION_BESIDE:
# cmake/msi.cmake the MSI of the zip, cmake/pacman.cmake the Arch Linux
# package of the tarball.

include(${CMAKE_CURRENT_LIST_DIR}/TarrionJson.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/TarrionPurl.cmake)

set(made ${CPACK_PACKAGE_FILES} ${CPACK_TARRION_BESIDE})
# cpack runs every generator's scripts in one scope: the next run's list
# starts empty.
set(CPACK_TARRION_BESIDE "")
list(FIND CPACK_TARRION_GENERATORS ${CPACK_GENERATOR} index)
list(GET CPACK_TARRION_LINKED ${index} components_file)
file(READ ${components_file} linked)
string(JSON components GET "${linked}" components)
string(JSON dependencies GET "${linked}" dependencies)
string(TIMESTAMP time "%Y-%m-%dT%H:%M:%SZ" UTC) # SOURCE_DATE_EPOCH, which cpack sets
set(work ${CPACK_TOPLEVEL_DIRECTORY}/sbom)

foreach(package IN LISTS made)
    # Only beside the kinds of package that cmake/package-kinds.txt gives
    # one, named as shared/tables.py says.
    get_filename_component(name ${package} NAME)
    execute_process(COMMAND ${CPACK_TARRION_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/../shared/tables.py
            bom ${name}
        OUTPUT_VARIABLE bom_name OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "sbom.cmake: shared/tables.py bom ${name} failed: ${failed}")
    elseif(bom_name STREQUAL "-")
        continue()
    endif()
    # The program as the package holds it (a .deb's files are an archive
    # inside it); the MSI's is the zip's.
    if(NOT package MATCHES "\\.msi$")
        file(REMOVE_RECURSE ${work})
        file(ARCHIVE_EXTRACT INPUT ${package} DESTINATION ${work})
        file(GLOB data ${work}/data.tar.*)
        if(data)
            file(ARCHIVE_EXTRACT INPUT ${data} DESTINATION ${work})
        endif()
        file(GLOB_RECURSE program ${work}/*)
        list(FILTER program INCLUDE REGEX "/tarrion(\\.exe)?$")
        list(LENGTH program found)
        if(NOT found EQUAL 1)
            message(FATAL_ERROR "sbom.cmake: ${package} holds ${found} programs: ${program}")
        endif()
        file(SHA256 ${program} hash)
        file(REMOVE_RECURSE ${work})
    endif()

    # Every string as JSON writes it, whatever it holds.
    tarrion_json_string(version "${CPACK_PACKAGE_VERSION}")
    tarrion_json_string(vendor "${CPACK_PACKAGE_VENDOR}")
    tarrion_json_string(licence "${CPACK_TARRION_LICENSE}")
    tarrion_json_string(time_string "${time}")
    set(subject "{}")
    string(JSON subject SET "${subject}" type "\"application\"")
    string(JSON subject SET "${subject}" bom-ref "\"tarrion\"")
    string(JSON subject SET "${subject}" name "\"tarrion\"")
    string(JSON subject SET "${subject}" version "${version}")
    string(JSON subject SET "${subject}" supplier "{}")
    string(JSON subject SET "${subject}" supplier name "${vendor}")
    string(JSON subject SET "${subject}" licenses "[{}]")
    string(JSON subject SET "${subject}" licenses 0 expression "${licence}")
    string(JSON subject SET "${subject}" hashes "[{}]")
    string(JSON subject SET "${subject}" hashes 0 alg "\"SHA-256\"")
    string(JSON subject SET "${subject}" hashes 0 content "\"${hash}\"")
    set(bom "{}")
    string(JSON bom SET "${bom}" bomFormat "\"CycloneDX\"")
    string(JSON bom SET "${bom}" specVersion "\"1.6\"")
    string(JSON bom SET "${bom}" version 1)
    string(JSON bom SET "${bom}" $schema "\"http://cyclonedx.org/schema/bom-1.6.schema.json\"")
    string(JSON bom SET "${bom}" metadata "{}")
    string(JSON bom SET "${bom}" metadata timestamp "${time_string}")
    string(JSON bom SET "${bom}" metadata component "${subject}")
    string(JSON bom SET "${bom}" components "${components}")
    string(JSON bom SET "${bom}" dependencies "${dependencies}")
    # The .deb's program links glibc at run time: the package that it
    # depends on, as its Depends says.
    if(package MATCHES "\\.deb$")
        string(REGEX MATCH "^[^ ]+" needed "${CPACK_DEBIAN_PACKAGE_DEPENDS}")
        # Its package URL, of any version, by the maker of the components'.
        tarrion_purl(purl ${CPACK_TARRION_PYTHON} ${needed} ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE})
        tarrion_json_string(purl "${purl}")
        tarrion_json_string(needed "${needed}")
        tarrion_json_string(depends "${CPACK_DEBIAN_PACKAGE_DEPENDS}")
        set(library "{}")
        string(JSON library SET "${library}" type "\"library\"")
        string(JSON library SET "${library}" bom-ref "${purl}")
        string(JSON library SET "${library}" name "${needed}")
        string(JSON library SET "${library}" purl "${purl}")
        string(JSON library SET "${library}" scope "\"required\"")
        string(JSON library SET "${library}" properties "[{}]")
        string(JSON library SET "${library}" properties 0 name "\"Depends\"")
        string(JSON library SET "${library}" properties 0 value "${depends}")
        string(JSON end LENGTH "${bom}" components)
        string(JSON bom SET "${bom}" components ${end} "${library}")
        string(JSON bom SET "${bom}" dependencies 0 dependsOn ${end} "${purl}")
    endif()

    # The serial number, from the package's name and the document as it is
    # written, but for the number itself.
    string(JSON bom SET "${bom}" serialNumber "\"\"")
    string(UUID serial NAMESPACE 0F3A6A52-2C5B-4B8E-9A43-7A7B5E3C1D20
        NAME "${name}\n${bom}" TYPE SHA1)
    string(JSON bom SET "${bom}" serialNumber "\"urn:uuid:${serial}\"")
    file(WRITE ${CPACK_PACKAGE_DIRECTORY}/${bom_name} "${bom}\n")
endforeach()
