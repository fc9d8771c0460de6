#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <istream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quellbrook::cli {

// An environment variable's value; none when unset.
using VariableLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The config file read when --config names none: $XDG_CONFIG_HOME/quellbrook/quellbrook-cli.conf,
// else ~/.config/quellbrook/quellbrook-cli.conf. None when neither variable names an absolute
// directory (the XDG rule for a relative one).
std::optional<std::string> DefaultConfigPath(const VariableLookup& variable);

// The keys a config file may set, as --help and a refusal of an unknown key list them: "connections, dir, ...".
std::string ConfigKeyList(const std::set<std::string>& keys);

// CLI11's own TOML-style reader ("key = value", keys named as the long options without their
// dashes), held to the keys the file may set. Any other key, a section, or a key naming a secret
// throws CLI::ConfigError naming the file and the line; its message holds the file's bytes as
// they are, for the caller to make visible. Every key takes one value: a blank does not make a list. It also remembers
// which options took their value from the file, so that checks between options can tell them from those typed (a typed
// option always wins over the file; CLI11 only fills what the command line left empty).
class ConfigFileFormat : public CLI::ConfigTOML {
public:
    // `app` holds the options; `path` gives the file being read, for the messages.
    ConfigFileFormat(const CLI::App& app, std::set<std::string> keys, std::function<std::string()> path);

    // The file's text as the caller read and checked it. CLI11 opens the file by its name again
    // and hands that stream to from_config, which reads this text instead.
    void Hold(std::string text) { text_ = std::move(text); }

    std::vector<CLI::ConfigItem> from_config(std::istream& input) const override;

    // The option of this key (its long name without the dashes) got its value from the file.
    bool filledFromFile(const std::string& key) const { return filled_.contains(key); }
    // The line of the file that gave the option of this key its value; none when the file did not.
    std::optional<int> lineOf(const std::string& key) const;

private:
    const CLI::App& app_;
    std::set<std::string> keys_;
    std::function<std::string()> path_;
    std::string text_;
    mutable std::map<std::string, int> filled_;  // key, line
};

}  // namespace quellbrook::cli
