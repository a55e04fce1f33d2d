# Removes an installed copy: every file and link that install_manifest.txt
# lists, then the program folder (<prefix>/lib/hollowmere-pro) and its
# folders once they are empty. Folders others share (<prefix>/bin, the
# desktop's folders) stay.
#   cmake -P install/uninstall.cmake                  (build/install_manifest.txt)
#   cmake -DMANIFEST=<file> -P install/uninstall.cmake
# Files the programs made themselves (settings in the program folder's
# "Application Data") are left, with the folders that hold them.
if(NOT MANIFEST)
  set(MANIFEST "${CMAKE_CURRENT_LIST_DIR}/../build/install_manifest.txt")
endif()
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "No install manifest at ${MANIFEST}: run cmake --install first, or pass -DMANIFEST=<file>")
endif()
file(STRINGS "${MANIFEST}" installed)
set(folders)
foreach(file ${installed})
  if(IS_SYMLINK "${file}" OR EXISTS "${file}")
    message(STATUS "Removing: ${file}")
    file(REMOVE "${file}")
  endif()
  # The program folder and every folder of it that held the file.
  get_filename_component(folder "${file}" DIRECTORY)
  while(folder MATCHES "/hollowmere-pro(/|$)")
    list(APPEND folders "${folder}")
    get_filename_component(folder "${folder}" DIRECTORY)
  endwhile()
endforeach()
# Deepest first: a folder is longer than the folder that holds it.
list(REMOVE_DUPLICATES folders)
set(keyed)
foreach(folder ${folders})
  string(LENGTH "${folder}" length)
  math(EXPR key "100000 + ${length}")
  list(APPEND keyed "${key}|${folder}")
endforeach()
list(SORT keyed ORDER DESCENDING)
foreach(entry ${keyed})
  string(REGEX REPLACE "^[0-9]+\\|" "" folder "${entry}")
  file(GLOB entries "${folder}/*" "${folder}/.*")
  if(IS_DIRECTORY "${folder}" AND NOT entries)
    message(STATUS "Removing: ${folder}")
    file(REMOVE_RECURSE "${folder}")
  endif()
endforeach()
