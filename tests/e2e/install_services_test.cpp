// scripts/install-deps installs the daemons of the batch-system tests without starting them and
// without enabling them at boot. Run as root in a mount namespace of its own whose /usr/sbin is
// an empty directory, so that the daemons look missing and the script's policy-rc.d lands in
// that directory, with apt-get and the service tools replaced by ones that only log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "e2e/process.hpp"

namespace turtles::testing {
namespace {

namespace fs = std::filesystem;

void writeProgram(const fs::path& path, const std::string& text) {
  std::ofstream(path) << "#!/bin/bash\n" << text;
  fs::permissions(path, fs::perms::owner_all);
}

class InstallServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "installing takes root";
    if (std::system("unshare -m true >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "no mount namespace to hide /usr/sbin in";
    }
    fs::create_directories(sbin());
    fs::create_directories(fakes());
    // The apt-get that installs nothing: it notes what Debian's scripts would be told about
    // starting a daemon while it runs, the answer of policy-rc.d.
    writeProgram(fakes() / "apt-get",
                 "echo \"apt-get $*\" >>'" + log().string() +
                     "'\n"
                     "if [[ $1 == install ]]; then\n"
                     "  if [[ -x /usr/sbin/policy-rc.d ]]; then /usr/sbin/policy-rc.d ssh start\n"
                     "    echo \"policy-rc.d $?\" >>'" +
                     log().string() +
                     "'\n"
                     "  else echo 'no policy-rc.d' >>'" +
                     log().string() +
                     "'; fi\n"
                     "fi\n");
    for (const char* tool : {"deb-systemd-helper", "update-rc.d"}) {
      writeProgram(fakes() / tool,
                   std::string("echo \"") + tool + " $*\" >>'" + log().string() + "'\n");
    }
  }

  fs::path sbin() const { return dir_.path() / "sbin"; }
  fs::path fakes() const { return dir_.path() / "fakes"; }
  fs::path log() const { return dir_.path() / "log"; }

  // scripts/install-deps cluster with /usr/sbin empty; its exit status.
  int installCluster() {
    const std::string script = fs::path(TURTLES_SOURCE_DIR) / "scripts/install-deps";
    const std::string command = "unshare -m bash -c \"mount --bind '" + sbin().string() +
                                "' /usr/sbin && PATH='" + fakes().string() +
                                "':/usr/bin:/bin bash '" + script + "' cluster\" >'" +
                                (dir_.path() / "out").string() + "' 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  TempDir dir_;
};

TEST_F(InstallServicesTest, TheDaemonsAreInstalledNeitherStartedNorEnabledAtBoot) {
  // The fake apt-get installs nothing, so the packages are still missing in the end.
  EXPECT_EQ(installCluster(), 1) << fileText(dir_.path() / "out");
  const std::string log = fileText(this->log());
  EXPECT_NE(log.find("apt-get install -y -q slurm-wlm munge openssh-server\n"), std::string::npos)
      << log;
  // While apt-get ran, every start of a daemon was refused ...
  EXPECT_NE(log.find("policy-rc.d 101\n"), std::string::npos) << log;
  // ... and afterwards each service of the packages is disabled at boot.
  for (const char* unit :
       {"ssh.service", "ssh.socket", "munge.service", "slurmctld.service", "slurmd.service"}) {
    EXPECT_NE(log.find(std::string("deb-systemd-helper disable ") + unit + "\n"), std::string::npos)
        << unit << "\n"
        << log;
  }
  for (const char* script : {"ssh", "munge", "slurmctld", "slurmd"}) {
    if (fs::exists(fs::path("/etc/init.d") / script)) {
      EXPECT_NE(log.find(std::string("update-rc.d ") + script + " disable\n"), std::string::npos)
          << script;
    }
  }
  // The policy was the script's own, for the install alone.
  EXPECT_FALSE(fs::exists(sbin() / "policy-rc.d"));
}

TEST_F(InstallServicesTest, AMachinesOwnPolicyIsLeftAsItIs) {
  const std::string own = "#!/bin/sh\nexit 0\n";
  std::ofstream(sbin() / "policy-rc.d") << own;
  fs::permissions(sbin() / "policy-rc.d", fs::perms::owner_all);
  EXPECT_EQ(installCluster(), 1) << fileText(dir_.path() / "out");
  EXPECT_NE(fileText(log()).find("policy-rc.d 0\n"), std::string::npos) << fileText(log());
  EXPECT_EQ(fileText(sbin() / "policy-rc.d"), own);
}

}  // namespace
}  // namespace turtles::testing
