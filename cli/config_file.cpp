#include "cli/config_file.h"

#include <sstream>

#include "cli/translation.h"

namespace quellbrook::cli {
namespace {

constexpr std::string_view kConfigName = "quellbrook/quellbrook-cli.conf";

std::optional<std::string> AbsoluteDirectory(const std::optional<std::string>& value)
{
    if (!value || value->empty() || value->front() != '/')
        return std::nullopt;
    return value;
}

bool IsTrueOrFalse(const std::vector<std::string>& inputs)
{
    return inputs.size() == 1 && (inputs.front() == "true" || inputs.front() == "false");
}

}  // namespace

std::string ConfigKeyList(const std::set<std::string>& keys)
{
    std::string list;
    for (const std::string& key : keys)
        list += (list.empty() ? "" : ", ") + key;
    return list;
}

std::optional<std::string> DefaultConfigPath(const VariableLookup& variable)
{
    if (const auto configHome = AbsoluteDirectory(variable("XDG_CONFIG_HOME")))
        return *configHome + "/" + std::string(kConfigName);
    if (const auto home = AbsoluteDirectory(variable("HOME")))
        return *home + "/.config/" + std::string(kConfigName);
    return std::nullopt;
}

ConfigFileFormat::ConfigFileFormat(const CLI::App& app, std::set<std::string> keys, std::function<std::string()> path)
    : app_(app), keys_(std::move(keys)), path_(std::move(path))
{
    // Every key takes one value, so a blank inside one (a command and its arguments) stays there
    // instead of making a list.
    arrayDelimiter('\n');
}

std::vector<CLI::ConfigItem> ConfigFileFormat::from_config(std::istream& /*reopened*/) const
{
    std::istringstream input(text_);
    // CLI11 reads each line; they are handed over one at a time only so that a refusal can name
    // its line. None of the keys takes a list or a section, so no item spans lines.
    std::vector<CLI::ConfigItem> items;
    std::string line;
    for (int number = 1; std::getline(input, line); ++number) {
        std::istringstream one(line);
        for (CLI::ConfigItem& item : CLI::ConfigTOML::from_config(one)) {
            const std::string where = path_() + ":" + std::to_string(number) + ": ";
            if (item.name == "--" || item.name == "++")
                throw CLI::ConfigError(where + Tr("sections are not used; write key = value lines only"));
            const std::string key = item.fullname();
            if (key.find("secret") != std::string::npos && !keys_.contains(key))
                throw CLI::ConfigError(where + Tr("the RPC secret never goes in the config file: put it in a file "
                                                  "of its own and give that file's path as aria2-secret-file"));
            if (!keys_.contains(key))
                throw CLI::ConfigError(
                    where + Fill(Tr("unknown key \"{1}\"; the config file may set {2}"), {key, ConfigKeyList(keys_)}));
            const CLI::Option* option = app_.get_option_no_throw("--" + key);
            // CLI11 reads a number given to a flag as how often it was typed; here a switch is on or off.
            if (option != nullptr && option->get_items_expected_max() == 0 && !IsTrueOrFalse(item.inputs))
                throw CLI::ConfigError(where + Fill(Tr("{1} is a switch: write {1} = true or {1} = false"), {key}));
            // CLI11 gives a key's value to its option only when the command line left it empty.
            if (option != nullptr && option->count() == 0)
                filled_[key] = number;
            items.push_back(std::move(item));
        }
    }
    return items;
}

std::optional<int> ConfigFileFormat::lineOf(const std::string& key) const
{
    const auto found = filled_.find(key);
    if (found == filled_.end())
        return std::nullopt;
    return found->second;
}

}  // namespace quellbrook::cli
