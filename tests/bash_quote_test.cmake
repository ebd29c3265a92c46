# cmake -P bash_quote_test.cmake: tarrion_bash_quote, as a table. Each
# text, quoted, is one word that bash reads back as itself, running
# nothing: each case holds what bash would otherwise read as more.

include(${CMAKE_CURRENT_LIST_DIR}/../cmake/TarrionBash.cmake)

# A semicolon parts a CMake list, and a backslash before one joins two
# items: in the table each is a mark of its own, replaced in each case.
string(ASCII 1 semicolon)
string(ASCII 2 backslash)
string(ASCII 13 return)
set(cases "plain" "" "'" "''" "it's" "'ends and begins'" "100% %{name} %%"
    "$HOME \${HOME} $(date) $((1+1))" "`date`" "a${semicolon}b" "${backslash}"
    "${backslash}'" "a\tb ${return}c" "!! !1 *.txt ~ {a,b}" "\"double\" #hash & | < > &&")
set(failed 0)
foreach(text IN LISTS cases)
    string(REPLACE "${semicolon}" ";" text "${text}")
    string(REPLACE "${backslash}" "\\" text "${text}")
    tarrion_bash_quote(word "${text}")
    # printf ends each argument with |: two words would show as two.
    execute_process(COMMAND bash -c "printf '%s|' ${word}"
        OUTPUT_VARIABLE read RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR NOT read STREQUAL "${text}|")
        message("FAULT: [${text}] became ${word}, which bash read as [${read}] (${status})")
        math(EXPR failed "${failed} + 1")
    endif()
endforeach()
if(failed)
    message(FATAL_ERROR "${failed} texts did not survive")
endif()
message("bash_quote: every text read back by bash as written")
