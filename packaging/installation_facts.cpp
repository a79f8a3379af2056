// Prints what the updater of this build will take as the facts of its installation, one
// "name: value" line each. Packaging checks run it from a package's build directory to see
// that the build recorded the package format of the package made from it.
#include <cstdio>
#include <string>

#include "updates/installation.h"

int main() {
  const krt::updates::InstallationFacts facts = krt::updates::installation_facts();
  const std::string version = krt::updates::to_string(facts.current_version);
  const std::string format(krt::updates::package_format_name(facts.package_format));
  std::printf("version: %s\ntarget: %s\narch: %s\npackage format: %s\n", version.c_str(),
              facts.target.c_str(), facts.arch.c_str(), format.c_str());
  return 0;
}
