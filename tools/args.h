// The arguments of one command: positional words and its own options, each option either a
// flag or followed by a value ("-o FILE", "--key=HEX").
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "kovax.h"

namespace kq::tool {

class Args {
  public:
    // Unknown options are usage errors; "--" ends the options.
    Args(const std::vector<std::string>& args, std::initializer_list<const char*> with_value,
         std::initializer_list<const char*> flags = {});
    const std::vector<std::string>& positional() const { return positional_; }
    bool has(const std::string& option) const { return values_.count(option) > 0; }
    // Every value the option was given, in order (an option may be repeated).
    const std::vector<std::string>& values(const std::string& option) const;
    // The last value of the option, or `fallback`.
    std::string value(const std::string& option, const std::string& fallback = "") const;
    // A usage error naming `command` for an option given that is not among `allowed` (an
    // option of another subcommand of the same command).
    void only(std::initializer_list<const char*> allowed, const std::string& command) const;
    // Exactly `min` to `max` positional words, else a usage error naming `command`.
    void expect(std::size_t min, std::size_t max, const char* command) const;

  private:
    std::vector<std::string> positional_;
    std::map<std::string, std::vector<std::string>> values_;
};

}  // namespace kq::tool
