# Man pages for the seven programs, made by help2man from each program's own
# --help and --version when the build makes them, and installed in
# share/man/man1; bash completion of their options and of variable names
# goes into bash-completion's folder.  Without help2man there are no pages.
find_program(MRV_HELP2MAN help2man)
set(mrv_man_programs
  "mrvinfo|the dataset report of mrv files"
  "mrvdump|the grid values of an mrv file"
  "mrvcompare|whether two mrv files hold the same data"
  "mrvview|a quick-look picture or a browser page of an mrv file"
  "nc2mrv|NetCDF to mrv"
  "grib2mrv|GRIB to mrv"
  "mrv2nc|mrv to CF NetCDF")
set(mrv_man_pages "")
if(MRV_HELP2MAN)
  foreach(entry ${mrv_man_programs})
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 program)
    list(GET parts 1 what)
    if(TARGET ${program})
      set(page ${PROJECT_BINARY_DIR}/man/${program}.1)
      add_custom_command(OUTPUT ${page}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
        COMMAND ${MRV_HELP2MAN} --no-info --section=1 --source=mrv "--name=${what}"
                --output=${page} $<TARGET_FILE:${program}>
        DEPENDS ${program}
        COMMENT "Making the man page of ${program}" VERBATIM)
      list(APPEND mrv_man_pages ${page})
    endif()
  endforeach()
  if(mrv_man_pages)
    add_custom_target(man_pages ALL DEPENDS ${mrv_man_pages})
    install(FILES ${mrv_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
else()
  message(STATUS "help2man not found: no man pages")
endif()
if(MRV_WITH_TOOLS)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/completion/mrv
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  # bash-completion loads a command's file by the command's name.
  foreach(program mrvinfo mrvdump mrvcompare mrvview nc2mrv grib2mrv mrv2nc)
    install(CODE "file(CREATE_LINK mrv \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/bash-completion/completions/${program}\" SYMBOLIC)")
  endforeach()
endif()
