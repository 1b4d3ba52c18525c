// One Xvfb server for tests that need a real X11 window: started on a free
// display number of its own (-displayfd), so parallel tests never collide.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

namespace easel_test {

namespace fs = std::filesystem;

// A file that is missing or still empty gives an empty string, which lets start() poll for one not
// yet written.
inline std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream out;
  out << file.rdbuf();
  return out.str();
}

inline bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

class Xvfb {
 public:
  // A false return leaves the folder, and after a timeout perhaps the server too, until stop();
  // log() can be read before that.
  bool start() {
    std::random_device random;
    dir_ = fs::temp_directory_path() / ("easel_xvfb_" + std::to_string(random()));
    fs::create_directories(dir_);
    const std::string quoted = "'" + dir_.string() + "'";
    if (!run("command -v Xvfb >/dev/null 2>&1")) {
      return false;
    }
    // The shell puts the server in the background and returns at once, so `$!` is the server's
    // process id and readiness has to be polled for.
    run("Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -br 3>" + quoted + "/display 2>" + quoted +
        "/log & echo $! >" + quoted + "/pid");
    pid_ = read_file(dir_ / "pid");
    while (!pid_.empty() && (pid_.back() == '\n' || pid_.back() == ' ')) pid_.pop_back();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string text = read_file(dir_ / "display");
      // The newline ends the number, so a half-written one is not taken: "12\n" gives ":12".
      if (!text.empty() && text.back() == '\n') {
        display_ = ":" + text.substr(0, text.size() - 1);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  void stop() {
    // The text goes into a shell command, so only digits pass; clearing it afterwards keeps a
    // second stop() from signalling a reused id.
    if (!pid_.empty() && pid_.find_first_not_of("0123456789") == std::string::npos) {
      run("kill " + pid_ + " 2>/dev/null");
      pid_.clear();
    }
    // With an error code, a failed removal does not throw.
    std::error_code error;
    fs::remove_all(dir_, error);
  }
  const std::string& display() const { return display_; }
  const fs::path& dir() const { return dir_; }
  std::string log() const { return read_file(dir_ / "log"); }

 private:
  fs::path dir_;
  std::string pid_;
  std::string display_;
};

}  // namespace easel_test
