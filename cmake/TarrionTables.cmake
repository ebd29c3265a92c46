# The tables of cmake/*.txt, as HACKING.md's "Tables" says they are read:
# bash's field and keys (scripts/deps.sh), Python's row (shared/tables.py)
# and this, each by the same rules.
#
# tarrion_row(<prefix> <table> <key>): the row of cmake/<table>.txt whose
# first column is <key>, as <prefix>_<COLUMN> for each column that its
# header names, upper-cased; the last column holds the rest of the row, as
# a list. <prefix>_FOUND says whether there is such a row. <table> may
# also be a file's path.
function(tarrion_row prefix table key)
    set(file ${table})
    if(NOT IS_ABSOLUTE ${table})
        set(file ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${table}.txt)
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
    endif()
    tarrion_table_rows(rows ${file})
    list(POP_FRONT rows header)
    string(REPLACE " " ";" header "${header}")
    list(LENGTH header columns)
    math(EXPR last "${columns} - 1")
    set(${prefix}_FOUND FALSE PARENT_SCOPE)
    foreach(line IN LISTS rows)
        string(REPLACE " " ";" row "${line}")
        list(GET row 0 first)
        if(NOT first STREQUAL key)
            continue()
        endif()
        list(LENGTH row fields)
        if(fields LESS columns)
            message(FATAL_ERROR "${file}: the row ${key} has ${fields} of ${columns} columns")
        endif()
        foreach(column RANGE ${last})
            list(GET header ${column} name)
            string(TOUPPER ${name} name)
            if(column EQUAL last)
                list(SUBLIST row ${column} -1 value)
            else()
                list(GET row ${column} value)
            endif()
            set(${prefix}_${name} "${value}" PARENT_SCOPE)
        endforeach()
        set(${prefix}_FOUND TRUE PARENT_SCOPE)
        return()
    endforeach()
endfunction()

# tarrion_table_rows(<out> <file>): the header and the rows of a table, a
# list element each, with their fields one blank apart.
function(tarrion_table_rows out file)
    file(STRINGS ${file} lines)
    set(rows "")
    foreach(line IN LISTS lines)
        string(REGEX REPLACE "[ \t]+" " " line "${line}")
        string(STRIP "${line}" line)
        if(NOT line STREQUAL "" AND NOT line MATCHES "^#")
            list(APPEND rows "${line}")
        endif()
    endforeach()
    set(${out} "${rows}" PARENT_SCOPE)
endfunction()

# cmake -DTABLE=FILE -P TarrionTables.cmake: every row of the table, a line
# for each column, KEY COLUMN VALUE, for the test that holds the readers to
# one another.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    tarrion_table_rows(rows ${TABLE})
    list(POP_FRONT rows header)
    string(REPLACE " " ";" header "${header}")
    set(said "")
    foreach(line IN LISTS rows)
        string(REGEX MATCH "^[^ ]+" key "${line}")
        tarrion_row(row ${TABLE} ${key})
        foreach(column IN LISTS header)
            string(TOUPPER ${column} name)
            list(JOIN row_${name} " " value)
            string(APPEND said "${key} ${column} ${value}\n")
        endforeach()
    endforeach()
    # Standard output, once: CMake's message() writes to standard error.
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo_append "${said}")
endif()
