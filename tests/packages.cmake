# What each binary is, and what users install: the .deb, the tarball, the
# RPM, the Arch Linux package, the zip and the MSI; and, for the release
# check, tarballs built elsewhere run here.

set(check_package ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/check_package.py)

# The checks read the packages that the build's package step made (cpack,
# as the workflow runs it before the tests), where cpack puts them.
set(packages --packages ${CMAKE_BINARY_DIR}/packages)

# Each package's bill of materials, checked with CycloneDX's own library;
# an instrumented build makes no package, and needs no such tool.
if(NOT TARRION_INSTRUMENTED)
    tarrion_find_python_module(CYCLONEDX
        "cyclonedx.validation.json, jsonschema, referencing, packageurl, license_expression" sbom)
endif()
# For each generator of the kinds that the build makes, the link map of the
# program that its packages hold.
set(generators "")
foreach(generator program IN ZIP_LISTS CPACK_TARRION_GENERATORS TARRION_PROGRAMS)
    list(APPEND generators
        --generator=${generator}=$<TARGET_PROPERTY:${program},TARRION_LINK_MAP>)
endforeach()
set(sbom ${CYCLONEDX} ${CMAKE_CURRENT_SOURCE_DIR}/check_package.py sbom ${CMAKE_BINARY_DIR}
    ${packages} --version ${PROJECT_VERSION} --epoch ${TARRION_RELEASE_EPOCH} ${generators})

if(WIN32)
    # The build's cells of cmake/windows.txt (the toolchain's).
    foreach(column processor march pe magic oldest prefix program_files)
        tarrion_cell(windows_${column} windows ${TARRION_WINDOWS_BUILD} ${column})
    endforeach()
    set(windows --windows ${TARRION_WINDOWS_BUILD} --version ${PROJECT_VERSION})
    tarrion_find_python_module(PEFILE pefile pefile)
    tarrion_test(NAME binary.pe NEEDS PEFILE
        COMMAND ${PEFILE} ${CMAKE_CURRENT_SOURCE_DIR}/check_binary.py
            windows $<TARGET_FILE:tarrion> ${windows}
            --imports ${CMAKE_CURRENT_SOURCE_DIR}/imports-${TARRION_WINDOWS_BUILD}.txt
            --processor ${windows_processor} --march ${windows_march}
            --pe-machine ${windows_pe} --pe-magic ${windows_magic}
            --oldest-windows ${windows_oldest} --objdump ${CMAKE_OBJDUMP})
    tarrion_test(NAME package.zip NEEDS Python3_FOUND wine_found
        COMMAND ${check_package} zip ${CMAKE_BINARY_DIR} ${packages} ${windows}
            --map $<TARGET_PROPERTY:tarrion,TARRION_LINK_MAP> ${emulator}
            ${prefix64_options})
    in_prefix(package.zip)
    # The MSI, installed in a fresh prefix of the Windows it is for, with
    # that prefix's own loader and server.
    tarrion_find_tool(MSIINFO msiinfo msi)
    tarrion_cell(msi_platform msi ${TARRION_WINDOWS_BUILD} platform)
    wine_prefix(${windows_prefix} LOADER msi_loader OPTIONS msi_options ENV msi_env)
    tarrion_test(NAME package.msi NEEDS Python3_FOUND wine_found WIXL MSIBUILD FAKETIME MSIINFO
        COMMAND ${check_package} msi ${CMAKE_BINARY_DIR} ${packages} ${windows}
            --cpack ${CMAKE_CPACK_COMMAND} --msiinfo ${MSIINFO}
            --program-files ${windows_program_files} --msi-platform ${msi_platform}
            --emulator=${msi_loader} ${msi_options})
    if(TEST package.msi)
        set_tests_properties(package.msi PROPERTIES ENVIRONMENT "${msi_env}")
    endif()
    tarrion_find_tool(MSIEXTRACT msiextract msi)
    tarrion_test(NAME package.sbom NEEDS CYCLONEDX WIXL MSIBUILD FAKETIME MSIEXTRACT
        COMMAND ${sbom} --msiextract ${MSIEXTRACT})
    return()
endif()

if(NOT TARRION_INSTRUMENTED)
    set(libc_only --libc-only)
endif()
tarrion_test(NAME binary.elf NEEDS Python3_FOUND
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/check_binary.py
        --readelf ${CMAKE_READELF} linux $<TARGET_FILE:tarrion> ${libc_only})

if(NOT TARRION_INSTRUMENTED)
    tarrion_test(NAME package.install NEEDS Python3_FOUND ${e2e_needs}
        COMMAND ${check_package} install ${CMAKE_BINARY_DIR} --cmake ${CMAKE_COMMAND}
            ${emulator})
    tarrion_find_tool(LINTIAN lintian lintian)
    tarrion_test(NAME package.deb NEEDS Python3_FOUND LINTIAN ${e2e_needs}
        COMMAND ${check_package} deb ${CMAKE_BINARY_DIR}
            ${packages} --lintian ${LINTIAN} --readelf ${CMAKE_READELF}
            --arch ${TARRION_ARCH} --version ${PROJECT_VERSION} ${emulator})

    # The static program, linked with musl.
    tarrion_test(NAME binary.elf.static NEEDS Python3_FOUND TARRION_MUSL
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/check_binary.py
            --readelf ${CMAKE_READELF} linux $<TARGET_FILE:tarrion_static> --static)
    # The RPM, installed into a scratch root with the rpm that built it.
    if("rpm" IN_LIST TARRION_KINDS)
        tarrion_find_tool(RPM rpm rpm)
        tarrion_find_tool(RPMLINT rpmlint rpmlint)
        tarrion_test(NAME package.rpm NEEDS ${e2e_needs} TARRION_MUSL RPMBUILD RPM RPMLINT
            COMMAND ${check_package} rpm ${CMAKE_BINARY_DIR} ${packages}
                --rpm ${RPM} --rpmlint ${RPMLINT} --rpm-arch ${CPACK_RPM_PACKAGE_ARCHITECTURE}
                --version ${PROJECT_VERSION} ${emulator})
    endif()
    # The Arch Linux package, installed into a scratch root by pacman.
    if("pacman" IN_LIST TARRION_KINDS)
        tarrion_find_tool(PACMAN pacman pacman)
        tarrion_test(NAME package.pacman NEEDS ${e2e_needs} ${pacman_needs} PACMAN
            COMMAND ${check_package} pacman ${CMAKE_BINARY_DIR} ${packages}
                --pacman ${PACMAN} --pacman-arch ${CPACK_TARRION_PACMAN_ARCH}
                --version ${PROJECT_VERSION} --epoch ${TARRION_RELEASE_EPOCH} ${emulator})
        # What another user leaves at makepkg's old fixed name in /tmp.
        tarrion_test(NAME package.pacman.planted NEEDS ${e2e_needs} ${pacman_needs}
            COMMAND ${check_package} pacman-planted ${CMAKE_BINARY_DIR} ${packages}
                --pacman-arch ${CPACK_TARRION_PACMAN_ARCH} --cmake ${CMAKE_COMMAND}
                --cpack ${CMAKE_CPACK_COMMAND} --unshare ${UNSHARE} --mount ${MOUNT})
        # And that these checks, and the .deb's, are left out, and said,
        # where their tools are missing: once, in the native build.
        if(NOT CMAKE_CROSSCOMPILING)
            tarrion_test(NAME unit.tools NEEDS Python3_FOUND LINTIAN ${pacman_needs}
                COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/check_tools.py
                    --source ${PROJECT_SOURCE_DIR} --cmake ${CMAKE_COMMAND}
                    --ctest ${CMAKE_CTEST_COMMAND})
        endif()
    endif()
    # The fields that bash would read as more, in a build of their own: once,
    # in the native build.
    if(NOT CMAKE_CROSSCOMPILING AND "rpm" IN_LIST TARRION_KINDS
            AND "pacman" IN_LIST TARRION_KINDS)
        tarrion_test(NAME package.fields
            NEEDS Python3_FOUND RPMBUILD RPM ${pacman_needs}
            COMMAND ${check_package} fields ${CMAKE_BINARY_DIR} --cmake ${CMAKE_COMMAND}
                --cpack ${CMAKE_CPACK_COMMAND} --rpm ${RPM})
    endif()
    # What reads each package that the build makes: rpm the RPM, zstd the
    # Arch Linux package.
    set(sbom_needs CYCLONEDX)
    if("rpm" IN_LIST TARRION_MADE)
        list(APPEND sbom_needs RPM)
    endif()
    if("pacman" IN_LIST TARRION_MADE)
        list(APPEND sbom_needs ZSTD)
    endif()
    tarrion_test(NAME package.sbom NEEDS ${sbom_needs}
        COMMAND ${sbom} --rpm=${RPM})
    tarrion_test(NAME package.tarball NEEDS ${e2e_needs} TARRION_MUSL
        COMMAND ${check_package} tarball ${CMAKE_BINARY_DIR} ${packages}
            --readelf ${CMAKE_READELF} --system ${TARRION_SYSTEM}
            --version ${PROJECT_VERSION} --map $<TARGET_PROPERTY:tarrion_static,TARRION_LINK_MAP>
            ${emulator})
endif()

# The release's signature, made as scripts/release --sign makes it, with a
# throwaway key: once, in the native build that the release makes.
if(NOT CMAKE_CROSSCOMPILING AND NOT TARRION_INSTRUMENTED)
    tarrion_find_tool(GPG gpg gpg)
    tarrion_find_tool(GPGCONF gpgconf gpg)
    tarrion_find_tool(GPG_AGENT gpg-agent gpg)
    tarrion_test(NAME release.signature NEEDS Python3_FOUND GPG GPGCONF GPG_AGENT
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/check_signature.py
            --gpg ${GPG} --gpgconf ${GPGCONF} --sign ${PROJECT_SOURCE_DIR}/scripts/sign)
    # And its provenance, written as scripts/dist writes it, signed by
    # scripts/sign, checked by securesystemslib; its statement, whose
    # package URLs packageurl-python reads, where Debian has it.
    tarrion_find_python_module(SECURESYSTEMSLIB "securesystemslib.signer, cryptography, apt_pkg"
        provenance)
    tarrion_find_python_module(PACKAGEURL "packageurl, apt_pkg" sbom)
    set(provenance_check ${CMAKE_CURRENT_SOURCE_DIR}/check_provenance.py
        --provenance ${PROJECT_SOURCE_DIR}/scripts/provenance.py
        --sign ${PROJECT_SOURCE_DIR}/scripts/sign --gpg ${GPG} --gpgconf ${GPGCONF})
    tarrion_test(NAME release.provenance NEEDS SECURESYSTEMSLIB GPG GPGCONF GPG_AGENT
        COMMAND ${SECURESYSTEMSLIB} ${provenance_check} SignatureTest)
    tarrion_test(NAME release.provenance.statement NEEDS PACKAGEURL GPGCONF
        COMMAND ${PACKAGEURL} ${provenance_check} StatementTest PackageUrlTest)
endif()

# Tarballs built elsewhere, run here: the release check's proof that the
# static programs run on an old system, one of them under qemu-user, with
# nothing of its architecture beside it to lean on.
# Each is of the architecture whose system (tarrion_system) its name ends
# with, before the tarball's ending.
tarrion_cell(tarball_ending package-kinds tarball ending)
tarrion_keys(architectures architectures)
foreach(tarball IN LISTS TARRION_PROVE_TARBALLS)
    get_filename_component(name ${tarball} NAME)
    string(LENGTH "${name}" length)
    set(arch "")
    foreach(candidate IN LISTS architectures)
        tarrion_system(system ${candidate})
        set(end "-${system}${tarball_ending}")
        string(FIND "${name}" "${end}" at REVERSE)
        string(LENGTH "${end}" end_length)
        math(EXPR end_at "${length} - ${end_length}")
        if(at GREATER -1 AND at EQUAL end_at)
            set(arch ${candidate})
        endif()
    endforeach()
    if(NOT arch)
        message(FATAL_ERROR "${tarball}: the tarball of no architecture of "
            "cmake/architectures.txt")
    endif()
    set(run "")
    set(run_needs "")
    tarrion_cell(compile architectures ${arch} compile)
    if(compile STREQUAL "cross")
        tarrion_cell(processor architectures ${arch} processor)
        tarrion_find_tool(QEMU_${arch} qemu-${processor}-static qemu)
        set(run --emulator=${QEMU_${arch}})
        set(run_needs QEMU_${arch})
    endif()
    tarrion_test(NAME release.tarball.${arch} NEEDS Python3_FOUND ${run_needs}
        COMMAND ${check_package} tarball-run ${tarball} ${run})
endforeach()
