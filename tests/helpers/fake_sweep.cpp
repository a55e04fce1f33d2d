// Test helper: a command-line scanner driven by the file it is given.
//   fake_sweep [options] FILE    the file's first line says what to do:
//     "EXIT n"             exit with n
//     "VIRUS name..."      print a ">>> Virus 'name' found in file FILE"
//                          line per name, exit 1
//     "RAW text"           print text as it stands, exit 1
//     "SLEEP"              sleep for a minute, exit 0
//     anything else        exit 0
//   Every run appends its arguments (one a line) and its open descriptors
//   ("fds: 0 1 2") to the file named by FAKE_SWEEP_LOG, when set, and
//   writes its process id to the file named by FAKE_SWEEP_PIDFILE.
//   fake_sweep --report-fds OUT   writes the descriptors to OUT and exits.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string OpenFds() {
  std::string out = "fds:";
  DIR* d = opendir("/proc/self/fd");
  if (!d) return out;
  int self = dirfd(d);
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    if (atoi(e->d_name) == self) continue;
    out += " ";
    out += e->d_name;
  }
  closedir(d);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "--report-fds") == 0) {
    std::string fds = OpenFds();
    std::ofstream(argv[2]) << fds << "\n";
    return 0;
  }
  if (argc < 2) return 64;
  if (const char* log = getenv("FAKE_SWEEP_LOG")) {
    std::string fds = OpenFds();  // before the log adds one
    std::ofstream out(log, std::ios::app);
    for (int i = 0; i < argc; ++i) out << argv[i] << "\n";
    out << fds << "\n";
  }
  if (const char* pidFile = getenv("FAKE_SWEEP_PIDFILE")) std::ofstream(pidFile) << getpid() << "\n";
  std::string file = argv[argc - 1];
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::istringstream words(line);
  std::string verb;
  words >> verb;
  if (verb == "EXIT") {
    int n = 0;
    words >> n;
    return n;
  }
  if (verb == "VIRUS") {
    std::string name;
    while (words >> name) printf(">>> Virus '%s' found in file %s\n", name.c_str(), file.c_str());
    return 1;
  }
  if (verb == "RAW") {
    printf("%s", line.substr(4).c_str());
    printf("\r\n");
    return 1;
  }
  if (verb == "SLEEP") {
    sleep(60);
    return 0;
  }
  return 0;
}
