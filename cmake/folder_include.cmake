# tally_folder_include(<target> <PUBLIC|PRIVATE|INTERFACE> <folder>)
#
# Gives <target> the include directory <build>/include/<folder, / as _>, which holds nothing but a link
# named <folder> to that folder of the sources. The includes keep their spelling
# (#include "store/db_handle.hpp"), and a target finds the folders of exactly the libraries it links
# (PUBLIC and INTERFACE hand the directory on): a header of a layer it does not link is not found, so
# the build refuses an arrow that docs/ARCHITECTURE.md does not draw. The alternatives read worse: the
# sources' root on the include path lets every target include every header, and a folder of its own
# per library (store/include/store/...) would move every file of the tree.
function(tally_folder_include target scope folder)
  string(REPLACE "/" "_" key "${folder}")
  set(root ${PROJECT_BINARY_DIR}/include/${key})
  set(link ${root}/${folder})
  set(target_folder ${PROJECT_SOURCE_DIR}/${folder})
  if(IS_SYMLINK ${link})
    file(READ_SYMLINK ${link} current)
  else()
    set(current "")
  endif()
  # made anew when missing, or when the sources moved since the build tree was made
  if(NOT current STREQUAL target_folder)
    get_filename_component(parent ${link} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(REMOVE ${link})
    file(CREATE_LINK ${target_folder} ${link} SYMBOLIC)
  endif()
  target_include_directories(${target} ${scope} ${root})
endfunction()
