/*
 * Runs a scripted HTTP server script as a child process and hands back its port and the request
 * heads it recorded. The constructor writes the routes as a JSON array into a fresh temporary
 * directory. It then forks and executes python3 with the routes file, a record file and a
 * 60-second lifetime. It blocks until the child prints its first line, which must read "PORT n".
 * Stop closes the child's standard input, waits for the child to exit, splits the record file into
 * heads and removes the temporary files; port() stays 0 when startup failed.
 */
#pragma once
// Runs tests/support/scripted_server.py as a child process for exchange
// tests: routes are given as JSON, the port is read from its first line, and
// the request heads it received are collected when it is stopped.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifndef CRAWLMERE_SOURCE_DIR
#error "CRAWLMERE_SOURCE_DIR must name the source tree"
#endif

// One scripted route, written as the JSON object the server reads; built
// with the chained setters: Route("/x").Status(501).Times(1).
struct ScriptedRoute {
  std::string path;
  int status = 200;
  // Kept as ordered pairs, so a repeated header name and the order of headers reach the server as
  // given.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string raw;            // sent as it is when not empty
  double body_delay = 0;      // seconds between head and body
  int times = 0;              // 0: unlimited

  // Each setter returns the route itself, so the calls chain.
  ScriptedRoute& Status(int s) { status = s; return *this; }
  ScriptedRoute& Header(const std::string& n, const std::string& v) { headers.emplace_back(n, v); return *this; }
  ScriptedRoute& Body(const std::string& b) { body = b; return *this; }
  ScriptedRoute& Raw(const std::string& r) { raw = r; return *this; }
  ScriptedRoute& BodyDelay(double seconds) { body_delay = seconds; return *this; }
  ScriptedRoute& Times(int n) { times = n; return *this; }
};

// A route starts with status 200, no headers, an empty body and no limit on how often it answers.
inline ScriptedRoute Route(const std::string& path) {
  ScriptedRoute r;
  r.path = path;
  return r;
}

inline std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

class ScriptedServerProcess {
 public:
  // extra_args go to the server as they are (for example its TLS options).
  explicit ScriptedServerProcess(const std::vector<ScriptedRoute>& routes, const std::string& root = "",
                                 const std::vector<std::string>& extra_args = {}) {
    char dir_template[] = "/tmp/clmr-test-XXXXXX";
    // If no directory can be made, the files go straight into /tmp.
    dir_ = mkdtemp(dir_template) != nullptr ? dir_template : "/tmp";
    std::string routes_file = dir_ + "/routes.json";
    record_file_ = dir_ + "/record.bin";
    std::FILE* f = std::fopen(routes_file.c_str(), "w");
    std::fputs("[", f);
    for (std::size_t i = 0; i < routes.size(); ++i) {
      const ScriptedRoute& r = routes[i];
      // raw, body_delay and times are written only when set, so an unset one is absent from the
      // JSON rather than zero.
      std::string item = "{\"path\":" + JsonText(r.path) + ",\"status\":" + std::to_string(r.status);
      item += ",\"headers\":[";
      for (std::size_t h = 0; h < r.headers.size(); ++h) {
        item += (h ? "," : "") + std::string("[") + JsonText(r.headers[h].first) + "," + JsonText(r.headers[h].second) + "]";
      }
      item += "],\"body\":" + JsonText(r.body);
      if (!r.raw.empty()) item += ",\"raw\":" + JsonText(r.raw);
      // std::to_string prints six decimals: 0.25 becomes 0.250000, which is still a JSON number.
      if (r.body_delay > 0) item += ",\"body_delay\":" + std::to_string(r.body_delay);
      if (r.times > 0) item += ",\"times\":" + std::to_string(r.times);
      item += "}";
      std::fputs((i ? "," : ""), f);
      std::fputs(item.c_str(), f);
    }
    std::fputs("]", f);
    std::fclose(f);

    int to_child[2], from_child[2];
    // If a pipe cannot be made, no child starts: pid_ stays -1 and port_ stays 0, so Stop does
    // nothing.
    if (pipe(to_child) != 0 || pipe(from_child) != 0) return;
    pid_ = fork();
    // In the child, standard input becomes the read end of one pipe and standard output the write
    // end of the other.
    if (pid_ == 0) {
      dup2(to_child[0], 0);
      dup2(from_child[1], 1);
      close(to_child[1]);
      close(from_child[0]);
      std::string script = std::string(CRAWLMERE_SOURCE_DIR) + "/tests/support/scripted_server.py";
      std::vector<std::string> args = {"python3", script, "--routes", routes_file, "--record", record_file_,
                                       "--lifetime", "60"};
      if (!root.empty()) {
        args.push_back("--root");
        args.push_back(root);
      }
      args.insert(args.end(), extra_args.begin(), extra_args.end());
      std::vector<char*> argv;
      // argv points into the strings of args, which stay alive up to execvp.
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp("python3", argv.data());
      // _exit leaves the forked copy without running the test process's exit handlers when python3
      // cannot be started.
      _exit(127);
    }
    // The parent closes the child's ends, so the read below sees end of file if the child exits
    // before printing.
    close(to_child[0]);
    close(from_child[1]);
    stdin_fd_ = to_child[1];
    std::string line;
    char c;
    while (read(from_child[0], &c, 1) == 1 && c != '\n') line += c;
    close(from_child[0]);
    // rfind with position 0 tests for the prefix only. Any other first line leaves the port at 0.
    if (line.rfind("PORT ", 0) == 0) port_ = std::atoi(line.c_str() + 5);
  }

  // Stops a server still running when the object goes out of scope.
  ~ScriptedServerProcess() { Stop(); }

  int port() const { return port_; }

  // Stops the server and returns every request head it received, in order.
  const std::vector<std::string>& Stop() {
    // Setting pid_ to -1 makes a second Stop, or the destructor, return the heads already read
    // without touching the process again.
    if (pid_ > 0) {
      close(stdin_fd_);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
      std::FILE* f = std::fopen(record_file_.c_str(), "rb");
      if (f != nullptr) {
        std::string text;
        int c;
        while ((c = std::fgetc(f)) != EOF) {
          // Each head in the record file ends with a NUL byte. Bytes after the last NUL are not
          // returned.
          if (c == 0) {
            requests_.push_back(text);
            text.clear();
          } else {
            text += static_cast<char>(c);
          }
        }
        std::fclose(f);
      }
      unlink((dir_ + "/routes.json").c_str());
      unlink(record_file_.c_str());
      rmdir(dir_.c_str());
    }
    return requests_;
  }

 private:
  std::string dir_;
  std::string record_file_;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int port_ = 0;
  std::vector<std::string> requests_;
};
