# Installs the part of README.md that a user of the installed tool reads, as
# README.md in the documentation directory: the opening and the sections
# named below, each with its subsections. The others are about building,
# testing and the source. Run at install time, by install(CODE), with
# readme (the source's README.md), user_readme (where the part is written in
# the build directory) and docdir (the destination, under the install
# prefix) set.
#
# The installed README names only what is installed:
# - a line that ends in "<!-- source -->" is about the source tree (a path
#   in it, say) and is left out;
# - a line "<!-- installed: TEXT -->", which a renderer of the source's
#   README hides, is written as TEXT;
# - /usr/share/doc/cdrconf, where the package installs, becomes docdir, so
#   that an install under another prefix names its own files.
set(user_sections "Usage" "Exit status" "Examples" "Licence")

file(STRINGS "${readme}" lines ENCODING UTF-8)
set(text "")
set(keep TRUE)
foreach(line IN LISTS lines)
  if(line MATCHES "^## (.*)$")
    list(FIND user_sections "${CMAKE_MATCH_1}" at)
    if(at EQUAL -1)
      set(keep FALSE)
    else()
      set(keep TRUE)
    endif()
  endif()
  if(NOT keep OR line MATCHES "<!-- source -->$")
    continue()
  endif()
  if(line MATCHES "^<!-- installed: (.*) -->$")
    set(line "${CMAKE_MATCH_1}")
  endif()
  string(REPLACE "/usr/share/doc/cdrconf" "${docdir}" line "${line}")
  string(APPEND text "${line}\n")
endforeach()

file(WRITE "${user_readme}" "${text}")
file(INSTALL "${user_readme}" DESTINATION "${docdir}"
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
