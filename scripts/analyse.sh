#!/bin/sh
# Static analysis of the host's own code (shell/, flutter/, plugins/) and of
# the installers' (packaging/installer_support/):
# clang-tidy with the checks in .clang-tidy, over the compile commands of the
# clang build, and cppcheck; and the formatting of every source file.
#   scripts/analyse.sh <clang build dir with compile_commands.json>
set -eu
. "$(dirname "$0")/lib.sh"
cd "$repo_root"
build_dir=$1
# The registrant is written by the build, from the list of plugins.
registrant="$build_dir/plugins/plugin_registrant.cpp"
sources=$(ls shell/*.cpp flutter/*.cpp packaging/installer_support/*.cpp "$registrant")
step "clang-tidy"
# Two at a time: the analysis is the suite's longest single chain of work.
printf '%s\n' $sources | xargs -P 2 -n 1 clang-tidy --quiet -p "$build_dir" 2>/dev/null
step "cppcheck"
cppcheck --enable=warning,style,performance,portability --std=c++17 --error-exitcode=1 \
  --inline-suppr --quiet -D_WIN32 -D_WIN64 -DUNICODE -Ishell -Iflutter -Iplugins -Ipackaging/installer_support \
  --suppress=missingIncludeSystem --suppressions-list=scripts/cppcheck-suppressions.txt \
  shell flutter plugins packaging/installer_support "$registrant"
step "clang-format"
clang-format --dry-run -Werror $(git ls-files '*.cpp' '*.h' '*.c')
