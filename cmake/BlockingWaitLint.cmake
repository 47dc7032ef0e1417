# Run as a test (cmake -DSOURCE_DIR=<project> -P BlockingWaitLint.cmake): fails when code of the SDK
# waits for a future in any other way than through Detail::waitForResult, whose debug check reports a
# wait on a thread of an SDK queue. It finds a wait on a variable named like a future, and one on the
# future of a call made without a completion (`call(..., {}).get()`).
cmake_minimum_required(VERSION 3.20)

set(wait "[ \t]*(\\.|->)[ \t]*(get|wait|wait_for|wait_until)[ \t]*\\(")
set(patterns "[A-Za-z0-9_]*[Ff]uture[A-Za-z0-9_]*${wait}" "\\{\\}[ \t]*\\)${wait}")
# "<file below src/lumoLibraryProcess>|<the text matched>" of the waits that may stay: the one wrapper,
# and the look at a future already answered, which waits for nothing.
set(allowed
    "queues/QueueCallSupport.h|future.get("
    "library/LibraryGroupCopying.cpp|future.wait_for("
    "library/LibraryGroupCopying.cpp|future.get(")

# A future may have any name: the names declared with a future's type are looked for as well.
set(argument "[^;(){}<>]*")
set(futureType
    "(std::future|std::shared_future|ResultFuture)[ \t]*<${argument}(<${argument}(<${argument}>)?${argument}>)?${argument}>")
set(declared "${futureType}[ \t&]+[A-Za-z_][A-Za-z0-9_]*")

# LINT_ROOT names another folder to look through (the lint's own test does).
if(LINT_ROOT)
    set(root ${LINT_ROOT})
else()
    set(root ${SOURCE_DIR}/src/lumoLibraryProcess)
endif()
file(GLOB_RECURSE sources RELATIVE ${root} ${root}/*.cpp ${root}/*.h)
set(found "")
foreach(source IN LISTS sources)
    file(READ ${root}/${source} text)
    set(filePatterns ${patterns})
    string(REGEX MATCHALL "${declared}" declarations "${text}")
    foreach(declaration IN LISTS declarations)
        string(REGEX REPLACE "^.*[^A-Za-z0-9_]([A-Za-z_][A-Za-z0-9_]*)$" "\\1" name "${declaration}")
        list(APPEND filePatterns "(^|[^A-Za-z0-9_.>])${name}${wait}")
    endforeach()
    list(REMOVE_DUPLICATES filePatterns)
    foreach(pattern IN LISTS filePatterns)
        string(REGEX MATCHALL "${pattern}" matches "${text}")
        foreach(match IN LISTS matches)
            string(REGEX REPLACE "^[^A-Za-z0-9_{]|[ \t]" "" compact "${match}")
            if(NOT "${source}|${compact}" IN_LIST allowed)
                list(APPEND found "${source}: ${match}")
            endif()
        endforeach()
    endforeach()
endforeach()

list(REMOVE_DUPLICATES found)
if(found)
    list(JOIN found "\n  " listed)
    message(FATAL_ERROR "Waits for futures that the blocking-wait check does not see (use "
                        "Detail::waitForResult, or continue from the answer's handler):\n  ${listed}")
endif()
message(STATUS "No wait for a future outside Detail::waitForResult.")
