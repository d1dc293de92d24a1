// The reader a kovax run talks to: opened on first use (the library's own open, a named
// serial port, or the built-in simulator) and closed when the run ends.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kovax.h"
#include "sim_host.h"

namespace kq::tool {

class Session {
  public:
    explicit Session(const Options& options) : options_(options) {}
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The handle; throws a Failure with kExitNoReader when no reader can be opened.
    ReaderHandle open();
    bool is_open() const { return handle_ > 0; }
    // Closes the reader; the next open() opens it again the same way.
    void close();
    std::string link() const;
    const std::string& port() const { return port_; }

  private:
    ReaderHandle open_serial(const std::string& path, const char* where);
    const Options& options_;
    std::unique_ptr<SimHost> sim_;
    ReaderHandle handle_ = 0;
    std::string port_;
};

struct DeviceReport;
// The message kovax prints when no reader answered: the open's result and each device tried.
std::string no_reader_message(int status, const std::vector<DeviceReport>& devices);

}  // namespace kq::tool
