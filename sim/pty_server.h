// Serves a simulated reader on a pseudo-terminal, as a serial reader on a COM port.
#pragma once

#include <atomic>
#include <string>

#include "endpoints.h"
#include "reader.h"

namespace kq::sim {

class PtyServer {
  public:
    explicit PtyServer(Reader& reader);
    ~PtyServer();
    // Opens the pseudo-terminal; false (with errno set) when it cannot.
    bool open();
    const std::string& path() const { return path_; }
    // Serves until `stop` becomes true (checked at least every 100 ms), or until the reader's
    // hang-up fault closes the terminal.
    void serve(const std::atomic<bool>& stop);

  private:
    void hang_up();
    Reader& reader_;
    SerialEndpoint endpoint_;
    int master_ = -1;
    int slave_ = -1;  // kept open so that the reader stays attached between host opens
    std::string path_;
};

}  // namespace kq::sim
