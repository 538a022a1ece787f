# write_if_changed(OUT TEXT): writes TEXT to OUT only when it differs from what OUT holds, so that
# what depends on OUT is rebuilt only when its text really changed.
function(write_if_changed out text)
  set(old "")
  if(EXISTS ${out})
    file(READ ${out} old)
  endif()
  if(NOT "${old}" STREQUAL "${text}")
    file(WRITE ${out} "${text}")
  endif()
endfunction()
