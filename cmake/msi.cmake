# The Windows Installer package of a Windows build, made from its zip by
# wixl: the same files, installed per machine in Program Files\tarrion, the
# folder on the system PATH.
#
# Run by cpack after it makes the zip (CPACK_POST_BUILD_SCRIPTS), which
# gives the zip and the CPACK_TARRION_* settings.
#
# wixl writes the time of its run into the package and a random package
# code, so it runs on a frozen clock (faketime) at the release's time, and
# the package code is set afterwards, derived like every other code from
# the version and the build: the same sources give the same bytes.

include(${CMAKE_CURRENT_LIST_DIR}/TarrionTables.cmake)

list(FILTER CPACK_PACKAGE_FILES INCLUDE REGEX "\\.zip$")
set(zip ${CPACK_PACKAGE_FILES})
set(version ${CPACK_PACKAGE_VERSION})
# The Windows build, and its cells of cmake/windows.txt and cmake/msi.txt.
set(build ${CPACK_TARRION_WINDOWS_BUILD})
tarrion_cell(program_files windows ${build} program_files)
foreach(column arch platform win64 upgrade_code)
    tarrion_cell(msi_${column} msi ${build} ${column})
endforeach()
# The zip is still in cpack's own folder; the package goes where cpack puts
# the zip next.
get_filename_component(name ${zip} NAME_WLE)
set(output ${CPACK_PACKAGE_DIRECTORY}/${name}.msi)

# The namespace of every code derived here.
set(namespace 6613BA16-87B2-4A39-8354-7FBA0CD0621A)
# A component's code names its file in its place, the same in every
# version; the product and the package are each version's own.
function(code out name)
    string(UUID uuid NAMESPACE ${namespace} NAME "${name}" TYPE SHA1 UPPER)
    set(${out} ${uuid} PARENT_SCOPE)
endfunction()
code(product "tarrion ${version} ${build} product")
code(package "tarrion ${version} ${build} package")

set(work ${output}.files)
file(REMOVE_RECURSE ${work})
file(ARCHIVE_EXTRACT INPUT ${zip} DESTINATION ${work})
file(GLOB folder LIST_DIRECTORIES true ${work}/*)

set(defines -D Version=${version} -D UpgradeCode=${msi_upgrade_code} -D ProductCode=${product}
    -D "Manufacturer=${CPACK_PACKAGE_VENDOR}"
    -D "Description=tarrion ${version}: wait a whole number of seconds"
    -D ProgramFilesFolder=${program_files} -D Win64=${msi_win64})
set(names Exe Readme License Notices)
set(files tarrion.exe README.txt LICENSE.txt THIRD-PARTY-NOTICES.txt)
foreach(name file IN ZIP_LISTS names files)
    code(guid "tarrion ${build} ${file} component")
    list(APPEND defines -D ${name}Guid=${guid})
endforeach()

# The Environment table and its two actions: the folder at the end of the
# system PATH on install (=*), taken out again on removal (-).
set(idt ${work}/Environment.idt)
string(JOIN "\r\n" table
    "Environment\tName\tValue\tComponent_"
    "s72\tl255\tL255\ts72"
    "Environment\tEnvironment"
    "PATH\t=-*PATH\t[~];[INSTALLDIR]\ttarrion.exe"
    "")
file(WRITE ${idt} "${table}")

# wixl and msibuild read the clock for the package's dates: frozen at
# SOURCE_DATE_EPOCH, in UTC.
string(TIMESTAMP frozen "%Y-%m-%d %H:%M:%S" UTC)
set(frozen_clock ${CMAKE_COMMAND} -E env TZ=UTC NO_FAKE_STAT=1
    ${CPACK_TARRION_FAKETIME} -f ${frozen})
set(wixl ${frozen_clock} ${CPACK_TARRION_WIXL})
set(msibuild ${frozen_clock} ${CPACK_TARRION_MSIBUILD})
# The files' own times go into the cabinet.
execute_process(COMMAND touch -d @$ENV{SOURCE_DATE_EPOCH} ${files}
    WORKING_DIRECTORY ${folder} RESULT_VARIABLE failed)
file(REMOVE ${output})
function(check result what)
    if(NOT result EQUAL 0)
        file(REMOVE ${output})
        message(FATAL_ERROR "msi.cmake: ${what} failed: ${result}")
    endif()
endfunction()
check("${failed}" touch)
# wixl finds the files by their names, in the folder it runs in.
execute_process(COMMAND ${wixl} -a ${msi_arch} ${defines}
        -o ${output} ${CMAKE_CURRENT_LIST_DIR}/msi/tarrion.wxs
    WORKING_DIRECTORY ${folder} RESULT_VARIABLE failed)
check("${failed}" wixl)
execute_process(COMMAND ${msibuild} ${output} -i ${idt} RESULT_VARIABLE failed)
check("${failed}" "msibuild -i Environment.idt")
# The two actions, each at its place in the sequence.
set(actions RemoveEnvironmentStrings WriteEnvironmentStrings)
set(sequences 3300 5200)
foreach(action sequence IN ZIP_LISTS actions sequences)
    set(query "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`)")
    string(APPEND query " VALUES ('${action}', ${sequence})")
    execute_process(COMMAND ${msibuild} ${output} -q "${query}" RESULT_VARIABLE failed)
    check("${failed}" "msibuild -q ${query}")
endforeach()
execute_process(COMMAND ${msibuild} ${output}
        -s tarrion "${CPACK_PACKAGE_VENDOR}" "${msi_platform};1033" "{${package}}"
    RESULT_VARIABLE failed)
check("${failed}" "msibuild -s")
file(REMOVE_RECURSE ${work})
# For cmake/sbom.cmake, which runs next.
list(APPEND CPACK_TARRION_BESIDE ${output})
