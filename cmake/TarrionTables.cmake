# The tables of cmake/*.txt (and tests/imports-*.txt), as HACKING.md's
# "Tables" says they are read: this and Python's row (shared/tables.py),
# by the same grammar. What is derived from them (the builds, the kinds of
# package a build makes, the Debian packages of parts) is Python's alone.
#
# tarrion_cell(<out> <table> <key> <column>): the cell of cmake/<table>.txt
# in the row whose first column is <key> and the column that the header
# names <column>; the last column's cell is the rest of the row, as a list.
# An unknown table, key or column stops CMake, naming it.
function(tarrion_cell out table key column)
    tarrion_table(header rows ${table})
    list(FIND header "${column}" index)
    if(index EQUAL -1)
        message(FATAL_ERROR "${table}: no column ${column}; its columns: ${header}")
    endif()
    list(LENGTH header columns)
    math(EXPR last "${columns} - 1")
    foreach(line IN LISTS rows)
        string(REPLACE " " ";" row "${line}")
        # Each row begins with its line's number.
        list(REMOVE_AT row 0)
        list(GET row 0 first)
        if(NOT first STREQUAL key)
            continue()
        endif()
        if(index EQUAL last)
            list(SUBLIST row ${index} -1 value)
        else()
            list(GET row ${index} value)
        endif()
        set(${out} "${value}" PARENT_SCOPE)
        return()
    endforeach()
    message(FATAL_ERROR "${table}: no row ${key}")
endfunction()

# tarrion_keys(<out> <table>): the first column of each row, in order.
function(tarrion_keys out table)
    tarrion_table(header rows ${table})
    list(TRANSFORM rows REPLACE "^[0-9]+ ([^ ]+).*$" "\\1")
    set(${out} "${rows}" PARENT_SCOPE)
endfunction()

# tarrion_table(<header> <rows> <table>): the table's header, a list of its
# columns, and its rows, each its line's number and its fields, one blank
# apart. Whatever the grammar forbids stops CMake, naming the line and the
# key: a field of other characters, a row short of its columns, a key that
# an earlier row has.
function(tarrion_table header_out rows_out table)
    set(file ${table})
    if(NOT IS_ABSOLUTE ${table})
        set(file ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${table}.txt)
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
    endif()
    if(NOT EXISTS ${file})
        message(FATAL_ERROR "${file}: no such table")
    endif()
    file(READ ${file} text)
    # A list would part lines at a semicolon, join them inside brackets and
    # keep a semicolon after a backslash: each is marked until the lines are
    # parted, and a field that holds one is refused, shown as it is.
    tarrion_table_marks(text "${text}" TO)
    string(REPLACE "\n" ";" lines "${text}")
    # The characters that a field holds, as a regular expression's bracket
    # lists them (shared/tables.py reads them too).
    set(characters ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/field-characters)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${characters})
    file(STRINGS ${characters} characters LIMIT_COUNT 1)
    set(field "[${characters}]+")
    set(header "")
    set(columns 0)
    set(rows "")
    set(keys "")
    set(numbers "")
    set(number 0)
    foreach(line IN LISTS lines)
        math(EXPR number "${number} + 1")
        string(REGEX REPLACE "[ \t]+" " " line "${line}")
        string(REGEX REPLACE "^ | $" "" line "${line}")
        if(line STREQUAL "" OR line MATCHES "^#")
            continue()
        endif()
        tarrion_table_marks(shown "${line}" FROM)
        string(REGEX MATCH "^[^ ]+" key "${shown}")
        set(where "${file}:${number}: the row ${key}")
        if(NOT line MATCHES "^${field}( ${field})*$")
            string(REGEX MATCH "[^ ]*[^ ${characters}][^ ]*" bad "${shown}")
            message(FATAL_ERROR "${where} holds ${bad}: a field holds only [${characters}]")
        endif()
        string(REPLACE " " ";" fields "${line}")
        list(LENGTH fields count)
        if(columns EQUAL 0)
            set(header ${fields})
            set(columns ${count})
            continue()
        endif()
        if(count LESS columns)
            message(FATAL_ERROR "${where} has ${count} of ${columns} columns")
        endif()
        list(FIND keys "${key}" seen)
        if(NOT seen EQUAL -1)
            list(GET numbers ${seen} first)
            message(FATAL_ERROR "${where} repeats the key of line ${first}")
        endif()
        list(APPEND keys "${key}")
        list(APPEND numbers ${number})
        list(APPEND rows "${number} ${line}")
    endforeach()
    if(columns EQUAL 0)
        message(FATAL_ERROR "${file}: no header")
    endif()
    set(${header_out} "${header}" PARENT_SCOPE)
    set(${rows_out} "${rows}" PARENT_SCOPE)
endfunction()

# tarrion_table_marks(<out> <text> TO|FROM): TEXT with each of ; [ ] and
# backslash replaced by a mark of its own, a control character that no
# table holds (TO), or each mark by its character again (FROM).
function(tarrion_table_marks out text direction)
    string(ASCII 1 semicolon)
    string(ASCII 2 open)
    string(ASCII 3 close)
    string(ASCII 4 backslash)
    if(direction STREQUAL "TO")
        string(REPLACE "\\" "${backslash}" text "${text}")
        string(REPLACE ";" "${semicolon}" text "${text}")
        string(REPLACE "[" "${open}" text "${text}")
        string(REPLACE "]" "${close}" text "${text}")
    else()
        string(REPLACE "${semicolon}" ";" text "${text}")
        string(REPLACE "${open}" "[" text "${text}")
        string(REPLACE "${close}" "]" text "${text}")
        string(REPLACE "${backslash}" "\\" text "${text}")
    endif()
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# cmake -DTABLE=FILE -P TarrionTables.cmake: every row of the table, a line
# for each column, KEY COLUMN VALUE, each cell as tarrion_cell gives it, for
# the test that holds the readers to one another.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    tarrion_table(header rows ${TABLE})
    tarrion_keys(keys ${TABLE})
    set(said "")
    foreach(key IN LISTS keys)
        foreach(column IN LISTS header)
            tarrion_cell(value ${TABLE} ${key} ${column})
            list(JOIN value " " value)
            string(APPEND said "${key} ${column} ${value}\n")
        endforeach()
    endforeach()
    # Standard output, once: CMake's message() writes to standard error.
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo_append "${said}")
endif()
