# The date the sources were last changed, for the banner, in the form
# "Mar  7 2012" (UTC), from the first of:
#  - SOURCE_DATE_EPOCH, when the builder sets it (distribution package builds
#    do, for reproducible builds);
#  - the last commit, when the tree is a git checkout and git is at hand;
#  - the newest modification time of the source files: `git archive` stamps
#    every file of a release tarball with the commit's time, and a file
#    edited since makes the date move on;
#  - the time of the configure step.
function(korvaline_source_date out)
  set(epoch "")
  if("$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
    set(epoch "$ENV{SOURCE_DATE_EPOCH}")
  endif()
  if(epoch STREQUAL "" AND EXISTS "${CMAKE_SOURCE_DIR}/.git")
    find_package(Git QUIET)
    if(GIT_FOUND)
      execute_process(COMMAND "${GIT_EXECUTABLE}" log -1 --format=%ct
                      WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
                      OUTPUT_VARIABLE git_epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                      RESULT_VARIABLE git_rc ERROR_QUIET)
      if(git_rc EQUAL 0 AND git_epoch MATCHES "^[0-9]+$")
        set(epoch "${git_epoch}")
      endif()
    endif()
  endif()
  if(epoch STREQUAL "")
    file(GLOB_RECURSE files "${CMAKE_SOURCE_DIR}/src/*" "${CMAKE_SOURCE_DIR}/plot/*"
         "${CMAKE_SOURCE_DIR}/cmake/*")
    list(APPEND files "${CMAKE_SOURCE_DIR}/CMakeLists.txt")
    set(newest 0)
    foreach(f IN LISTS files)
      file(TIMESTAMP "${f}" t "%s" UTC)
      if(t MATCHES "^[0-9]+$" AND t GREATER newest)
        set(newest "${t}")
      endif()
    endforeach()
    if(newest GREATER 0)
      set(epoch "${newest}")
    endif()
  endif()
  # string(TIMESTAMP) formats "now", which SOURCE_DATE_EPOCH sets.
  set(had_env FALSE)
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(had_env TRUE)
    set(saved "$ENV{SOURCE_DATE_EPOCH}")
  endif()
  if(NOT epoch STREQUAL "")
    set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
  endif()
  string(TIMESTAMP date "%b %d %Y" UTC)
  if(had_env)
    set(ENV{SOURCE_DATE_EPOCH} "${saved}")
  else()
    unset(ENV{SOURCE_DATE_EPOCH})
  endif()
  # A day below 10 is padded with a space, as the banner always showed it.
  string(REGEX REPLACE "^([A-Z][a-z][a-z]) 0([1-9]) " "\\1  \\2 " date "${date}")
  set(${out} "${date}" PARENT_SCOPE)
endfunction()
