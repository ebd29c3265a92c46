# cmake -P json_string_test.cmake: tarrion_json_string, as a table. Each
# text, written as a JSON string into a document, reads back as itself.

include(${CMAKE_CURRENT_LIST_DIR}/../cmake/TarrionJson.cmake)

set(quote "\"")
set(backslash "\\")
set(cases "plain" "A \"quoted\" vendor" "C:\\Program Files\\tarrion" "two\nlines"
    "a\ttab and a\rreturn" "${quote}" "${backslash}" "${backslash}${quote}" "ends with ${backslash}"
    "libc6 (>= 2.34)" "")
set(failed 0)
foreach(text IN LISTS cases)
    tarrion_json_string(json "${text}")
    string(JSON read ERROR_VARIABLE error GET "{\"v\": ${json}}" v)
    if(error OR NOT read STREQUAL text)
        message("FAULT: [${text}] became ${json}, which reads back as [${read}] ${error}")
        math(EXPR failed "${failed} + 1")
    endif()
endforeach()
# A semicolon is a list's separator in CMake, not in JSON.
tarrion_json_string(json "a;b")
string(JSON read GET "{\"v\": ${json}}" v)
if(NOT read STREQUAL "a;b")
    message("FAULT: [a;b] became ${json}")
    math(EXPR failed "${failed} + 1")
endif()
if(failed)
    message(FATAL_ERROR "${failed} texts did not survive")
endif()
message("json_string: every text read back as written")
