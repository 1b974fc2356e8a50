# The Python interpreter the module is built for and the tests run with:
# Python3_EXECUTABLE when given; else that of an active virtual
# environment; else the system's /usr/bin/python3, whose packages (Debian's
# pybind11-dev and python3-pytest) the build and the tests use, rather than
# whichever python3 comes first on PATH (a pyenv or conda one, say, which
# sees none of them).
if(NOT Python3_EXECUTABLE AND NOT DEFINED ENV{VIRTUAL_ENV} AND NOT DEFINED ENV{CONDA_PREFIX}
   AND UNIX AND NOT APPLE AND EXISTS /usr/bin/python3)
  set(Python3_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "The Python interpreter the module is built for")
endif()
