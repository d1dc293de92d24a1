// Parsing of a command's own arguments.
#include "args.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace kq::tool {

namespace {

bool listed(std::initializer_list<const char*> names, const std::string& name) {
    return std::any_of(names.begin(), names.end(),
                       [&](const char* n) { return std::strcmp(n, name.c_str()) == 0; });
}

}  // namespace

Args::Args(const std::vector<std::string>& args, std::initializer_list<const char*> with_value,
           std::initializer_list<const char*> flags) {
    bool options_done = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (options_done || a.size() < 2 || a[0] != '-' ||
            (a[1] != '-' && !std::isalpha(static_cast<unsigned char>(a[1])))) {
            positional_.push_back(a);  // "-5" or "-" stay words
            continue;
        }
        if (a == "--") {
            options_done = true;
            continue;
        }
        const auto eq = a.find('=');
        const std::string name = a.substr(0, eq);
        if (listed(with_value, name)) {
            if (eq != std::string::npos) {
                values_[name].push_back(a.substr(eq + 1));
            } else {
                if (i + 1 >= args.size()) throw usage_error(name + " needs a value");
                values_[name].push_back(args[++i]);
            }
        } else if (listed(flags, name) && eq == std::string::npos) {
            values_[name].push_back("");
        } else {
            throw usage_error("unknown option " + a);
        }
    }
}

const std::vector<std::string>& Args::values(const std::string& option) const {
    static const std::vector<std::string> none;
    const auto it = values_.find(option);
    return it == values_.end() ? none : it->second;
}

std::string Args::value(const std::string& option, const std::string& fallback) const {
    const auto& v = values(option);
    return v.empty() ? fallback : v.back();
}

void Args::only(std::initializer_list<const char*> allowed, const std::string& command) const {
    for (const auto& [name, given] : values_)
        if (!listed(allowed, name))
            throw usage_error(command + " does not take " + name + " (kovax " +
                              command.substr(0, command.find(' ')) + " --help)");
}

void Args::expect(std::size_t min, std::size_t max, const char* command) const {
    if (positional_.size() < min)
        throw usage_error(std::string(command) + ": missing arguments (kovax " + command +
                          " --help)");
    if (positional_.size() > max)
        throw usage_error(std::string(command) + ": too many arguments: " + positional_[max]);
}

}  // namespace kq::tool
