# Installs the part of README.md that a user of the installed tool reads, as
# README.md in the documentation directory: the opening and the sections
# named below, each with its subsections. The others are about building,
# testing and the source. Run at install time, by install(CODE), with
# readme (the source's README.md), user_readme (where the part is written in
# the build directory) and docdir (the destination, under the install
# prefix) set.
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
  if(keep)
    string(APPEND text "${line}\n")
  endif()
endforeach()

file(WRITE "${user_readme}" "${text}")
file(INSTALL "${user_readme}" DESTINATION "${docdir}"
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
