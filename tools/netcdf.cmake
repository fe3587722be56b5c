# The NetCDF bridge: nc2mrv (NetCDF to mrv through the writemrv plug-in and
# the stand-in host) and mrv2nc (mrv to CF NetCDF).  Included by
# tools/CMakeLists.txt; needs netCDF-C, found with pkg-config or CMake.
if(NOT MRV_WITH_NETCDF)
  return()
endif()

set(MRV_NETCDF_TARGET "")
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(NETCDF IMPORTED_TARGET GLOBAL netcdf)
  if(NETCDF_FOUND)
    set(MRV_NETCDF_TARGET PkgConfig::NETCDF)
  endif()
endif()
if(NOT MRV_NETCDF_TARGET)
  find_package(netCDF QUIET CONFIG)
  if(TARGET netCDF::netcdf)
    set(MRV_NETCDF_TARGET netCDF::netcdf)
  endif()
endif()
if(NOT MRV_NETCDF_TARGET)
  message(STATUS "netCDF-C not found: nc2mrv and mrv2nc are not built")
  return()
endif()

# Calendars and the NetCDF reading, shared by both tools and their tests.
add_library(mrv_ncbridge STATIC ${CMAKE_CURRENT_SOURCE_DIR}/nc_calendar.cpp
                                ${CMAKE_CURRENT_SOURCE_DIR}/nc_read.cpp)
target_include_directories(mrv_ncbridge PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(mrv_ncbridge PUBLIC ${MRV_NETCDF_TARGET})

file(RELATIVE_PATH MRV_PLUGIN_FROM_BINDIR ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_FULL_LIBDIR}/mrv/writemrv.so)
file(RELATIVE_PATH MRV_LIBDIR_FROM_BINDIR ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})

set(MRV_NETCDF_TOOLS mrv2nc)
add_executable(mrv2nc ${CMAKE_CURRENT_SOURCE_DIR}/mrv2nc.cpp)
target_link_libraries(mrv2nc PRIVATE mrv_toolkit mrv_ncbridge)

if(TARGET writemrv AND TARGET mrvhost)
  add_executable(nc2mrv ${CMAKE_CURRENT_SOURCE_DIR}/nc2mrv.cpp)
  target_link_libraries(nc2mrv PRIVATE mrv_toolkit mrv_ncbridge mrvhost)
  # Where nc2mrv looks for the plug-in when neither --plugin nor MRV_PLUGIN
  # names one: the build tree's (when run from the build tree), else the
  # installed one.
  target_compile_definitions(nc2mrv PRIVATE
    NC2MRV_BUILD_DIR="${CMAKE_CURRENT_BINARY_DIR}"
    NC2MRV_BUILD_PLUGIN="$<TARGET_FILE:writemrv>"
    NC2MRV_INSTALLED_PLUGIN="${CMAKE_INSTALL_FULL_LIBDIR}/mrv/writemrv.so"
    NC2MRV_RELATIVE_PLUGIN="${MRV_PLUGIN_FROM_BINDIR}")
  add_dependencies(nc2mrv writemrv)
  list(APPEND MRV_NETCDF_TOOLS nc2mrv)

  # The plug-in and the host library that nc2mrv loads at run time.
  install(TARGETS writemrv LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/mrv)
  install(TARGETS mrvhost LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
else()
  message(STATUS "writemrv or mrvhost missing: nc2mrv is not built")
endif()

set_target_properties(${MRV_NETCDF_TOOLS} PROPERTIES
                      INSTALL_RPATH "$ORIGIN/${MRV_LIBDIR_FROM_BINDIR}")
install(TARGETS ${MRV_NETCDF_TOOLS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The sample ocean of the demonstration.
add_executable(make_ocean ${PROJECT_SOURCE_DIR}/examples/make_ocean.c)
target_link_libraries(make_ocean PRIVATE ${MRV_NETCDF_TARGET} m)
