#include "cli/command_line.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>

#include "cli/cli_failure.h"
#include "cli/config_file.h"
#include "cli/download/aria2_client.h"
#include "cli/download_steps.h"
#include "cli/platform/system.h"
#include "cli/server_address.h"
#include "cli/terminal_picture.h"
#include "cli/translation.h"
#include "cli/visible_text.h"
#include "workflow/text_trim.h"
#include "workflow/web_address.h"
#include "workflow/workflow_error.h"

namespace quellbrook::cli {
namespace {

[[noreturn]] void Refuse(const std::string& message) { throw CliFailure("usage", message); }

// The options as typed (or as the config file gave them), before they are checked.
struct TypedOptions {
    std::vector<std::string> addresses;
    std::string inputFile;
    std::optional<std::string> code;
    std::optional<std::string> captchaCommand;
    std::optional<std::string> captchaFile;
    std::optional<std::string> server;
    int captchaTimeout = 60;  // seconds
    int tries = 3;
    int jobs = 4;
    bool json = false;

    bool aria2 = false;
    bool download = false;
    std::string aria2Rpc = std::string(download::kDefaultAria2Address);
    std::optional<std::string> aria2SecretFile;
    std::optional<std::string> dir;
};

// The parser and what it knows of where each value came from.
class Options {
public:
    Options(TypedOptions& typed, const std::optional<std::string>& defaultConfig);

    CLI::App& app() { return app_; }
    // Given on the command line itself, rather than by the config file or not at all.
    bool typed(const char* key) const;
    // Given at all, on the command line or by the config file.
    bool given(const char* key) const
    {
        const CLI::Option* option = app_.get_option_no_throw(std::string("--") + key);
        return option != nullptr && option->count() > 0;
    }
    bool fromFile(const char* key) const { return given(key) && !typed(key); }
    // "FILE:LINE: " when the config file gave the key its value, else nothing: put before a
    // refusal of that value, so the user knows where to fix it.
    std::string WhereFrom(const char* key) const;
    // The same for CLI11's own refusal of a value (a number out of range, a flag that is no
    // boolean), which names the option as "--KEY".
    std::string WhereFromMessage(std::string_view message) const;

private:
    // An option the config file may set too, under its long name.
    CLI::Option* Configurable(CLI::Option* option);
    void AddShareOptions(TypedOptions& typed);
    void AddDownloadOptions(TypedOptions& typed);
    std::string ConfigPath() const;

    CLI::App app_;
    std::set<std::string> configKeys_;
    std::optional<std::string> defaultConfig_;
    CLI::Option* config_ = nullptr;
    std::shared_ptr<ConfigFileFormat> format_;
};

// Binds an option that is either given or not to a std::optional.
CLI::Option* AddOptional(CLI::App& app, const std::string& names, std::optional<std::string>& target,
                         const std::string& help)
{
    return app
        .add_option_function<std::string>(
            names, [&target](const std::string& value) { target = value; }, help)
        ->type_size(1);
}

std::string HelpFooter(const std::optional<std::string>& defaultConfig)
{
    std::string footer;
    if (const std::string note = platform::PictureHelpNote(); !note.empty())
        footer += note + "\n\n";
    footer +=
        Tr("Exit status: 0 every share gave its plain address; 1 some share failed; 2 a usage error (nothing "
           "was sent); 128 + the signal's number after Ctrl-C (130) or another request to stop.");
    footer += "\n\n";
    footer +=
        Tr("Environment: TMPDIR (the shares' temporary directories), QUELLBROOK_ARIA2_SECRET (aria2's RPC "
           "secret without --aria2-secret-file), NO_COLOR (a picture without colours), TERM and COLORTERM (how "
           "the picture is drawn), XDG_CONFIG_HOME and HOME (where the config file is), http_proxy, "
           "https_proxy, all_proxy and no_proxy (honoured by every request but the call to aria2).");
    footer += "\n\n";
    footer += Fill(Tr("Config file: {1}, read when it exists (--config FILE reads another); key = value lines named "
                      "as the long options, for server, aria2-rpc, aria2-secret-file, dir, jobs, tries, "
                      "captcha-command and json. The command line wins over it."),
                   {defaultConfig ? VisibleText(*defaultConfig) : std::string(Tr("none (no HOME)"))});
    footer += "\n\n";
    footer += Tr("See quellbrook-cli(1).");
    return footer;
}

Options::Options(TypedOptions& typed, const std::optional<std::string>& defaultConfig)
    : app_(Tr("Turns 城通网盘 share pages into direct download addresses."), "quellbrook-cli"),
      defaultConfig_(defaultConfig)
{
    // CLI11's own words in the help speak the user's language too; the group first, since the flags
    // take it when they are made.
    app_.option_defaults()->group(Tr("Options"));
    app_.set_help_flag("-h,--help", Tr("Print this help message and exit"))->configurable(false);
    app_.set_version_flag("--version", "quellbrook-cli " QUELLBROOK_VERSION,
                          Tr("Display program version information and exit"))
        ->configurable(false);
    app_.get_formatter()->label("Usage", Tr("Usage"));
    app_.get_formatter()->label("OPTIONS", Tr("OPTIONS"));
    app_.get_formatter()->label("Positionals", Tr("Positionals"));
    AddShareOptions(typed);
    if (DownloadsAvailable())
        AddDownloadOptions(typed);
    config_ = app_.set_config("--config", defaultConfig_.value_or(""),
                              Tr("Read options from FILE instead of the default config file (see below)"))
                  ->type_name("FILE");
    format_ = std::make_shared<ConfigFileFormat>(app_, configKeys_, [this] { return ConfigPath(); });
    app_.config_formatter(format_);
    app_.footer(HelpFooter(defaultConfig_));
}

CLI::Option* Options::Configurable(CLI::Option* option)
{
    // A negation (--no-json) is for the command line: the file says json = false.
    for (const std::string& name : option->get_lnames()) {
        if (!option->check_fname(name))
            configKeys_.insert(name);
    }
    return option;
}

bool Options::typed(const char* key) const { return given(key) && !format_->filledFromFile(key); }

std::string Options::WhereFrom(const char* key) const
{
    // Only a key the command line left empty has a line: a typed value always wins.
    const std::optional<int> line = format_->lineOf(key);
    if (!line)
        return {};
    return VisibleText(ConfigPath()) + ":" + std::to_string(*line) + ": ";
}

std::string Options::WhereFromMessage(std::string_view message) const
{
    for (const std::string& key : configKeys_) {
        const std::string name = "--" + key;
        for (std::size_t at = message.find(name); at != std::string_view::npos; at = message.find(name, at + 1)) {
            const std::size_t end = at + name.size();
            const bool whole = (at == 0 || message[at - 1] == ' ') &&
                               (end == message.size() || message[end] == ':' || message[end] == ' ');
            if (whole)
                return WhereFrom(key.c_str());
        }
    }
    return {};
}

// Runs a check of the value of key; a refusal of a value the config file gave names its line.
template <typename Check>
auto CheckValue(const Options& options, const char* key, const Check& check)
{
    try {
        return check();
    } catch (const CliFailure& failure) {
        if (const std::string where = options.WhereFrom(key); !where.empty())
            throw CliFailure(failure.kind(), where + failure.what());
        throw;
    }
}

std::string Options::ConfigPath() const
{
    return config_->count() > 0 ? config_->as<std::string>() : defaultConfig_.value_or("");
}

void Options::AddShareOptions(TypedOptions& typed)
{
    app_.add_option("SHARE-ADDRESS", typed.addresses, Tr("Addresses of share pages"))->configurable(false);
    app_.add_option("-i,--input", typed.inputFile,
                    Tr("Read share addresses from FILE, one a line (\"-\" is standard input; blank lines and lines "
                       "starting with # are skipped)"))
        ->type_name("FILE")
        ->configurable(false);
    AddOptional(app_, "--code", typed.code, Tr("The verification code, for a single share"))
        ->type_name("CODE")
        ->configurable(false);
    Configurable(
        AddOptional(
            app_, "--captcha-command", typed.captchaCommand,
            Tr("Run CMD with the picture's path as its last argument and take the first line it prints as the code"))
            ->type_name("CMD"));
    AddOptional(app_, "--captcha-file", typed.captchaFile,
                Tr("Write the verification picture to PATH as PNG instead of drawing it on the terminal"))
        ->type_name("PATH")
        ->configurable(false);
    app_.add_option("--captcha-timeout", typed.captchaTimeout,
                    Tr("Seconds --captcha-command has to give each code before it is stopped"))
        ->check(CLI::Range(1, 86400))
        ->capture_default_str()
        ->type_name("SECONDS")
        ->configurable(false);
    Configurable(app_.add_option("--tries", typed.tries, Tr("Codes asked per share before giving up"))
                     ->check(CLI::Range(1, 100))
                     ->capture_default_str()
                     ->type_name("N"));
    Configurable(app_.add_option("--jobs", typed.jobs, Tr("Shares analysed at the same time"))
                     ->check(CLI::Range(1, 64))
                     ->capture_default_str()
                     ->type_name("N"));
    Configurable(AddOptional(app_, "--server", typed.server,
                             Tr("The file host's server (scheme and host) that gets the picture request and the code; "
                                "by default each share page's own, after its redirects"))
                     ->type_name("URL"));
    // --no-json turns off a json = true of the config file for one run.
    Configurable(app_.add_flag("--json,!--no-json", typed.json,
                               Tr("Write one JSON object a share (JSON Lines) on standard output; --no-json "
                                  "does not, whatever the config file says")));
}

void Options::AddDownloadOptions(TypedOptions& typed)
{
    app_.add_flag("--download", typed.download,
                  Tr("Download each share's file into the directory of --dir (default the current one), resuming an "
                     "earlier NAME.part"))
        ->configurable(false);
    app_.add_flag("--aria2", typed.aria2,
                  Tr("Hand each share's plain address to aria2 (or Motrix) through its JSON-RPC interface"))
        ->configurable(false);
    Configurable(app_.add_option("--aria2-rpc", typed.aria2Rpc,
                                 Tr("aria2's JSON-RPC address; Motrix listens on http://127.0.0.1:16800/jsonrpc"))
                     ->capture_default_str()
                     ->type_name("URL"));
    Configurable(
        AddOptional(app_, "--aria2-secret-file", typed.aria2SecretFile,
                    Tr("Read aria2's RPC secret from the first line of PATH (else from QUELLBROOK_ARIA2_SECRET)"))
            ->type_name("PATH"));
    Configurable(
        AddOptional(app_, "-d,--dir", typed.dir,
                    Tr("Where the files go: the built-in download's directory, or aria2's dir (its own default "
                       "otherwise)"))
            ->type_name("DIR"));
}

void ReadLines(std::istream& input, std::vector<std::string>& addresses)
{
    std::string line;
    while (std::getline(input, line)) {
        const std::string_view address = TrimControlCharacters(line);
        if (address.empty() || address.front() == '#')
            continue;
        addresses.emplace_back(address);
    }
}

// The addresses of the command line followed by those of -i FILE ("-" is standard input): one a
// line, blanks trimmed, empty lines and lines starting with "#" skipped.
std::vector<std::string> ShareAddresses(const TypedOptions& typed, std::istream* standardInput)
{
    std::vector<std::string> addresses;
    for (const std::string& argument : typed.addresses) {
        const std::string_view address = TrimControlCharacters(argument);
        if (!address.empty())
            addresses.emplace_back(address);
    }
    if (typed.inputFile == "-") {
        ReadLines(standardInput ? *standardInput : std::cin, addresses);
    } else if (!typed.inputFile.empty()) {
        std::ifstream file(typed.inputFile);
        if (!file)
            Refuse(Fill(Tr("Cannot read {1}: {2}"), {VisibleText(typed.inputFile), std::strerror(errno)}));
        ReadLines(file, addresses);
    }
    if (addresses.empty())
        Refuse(Tr("No share address given (give one or more, or -i FILE)"));
    return addresses;
}

// aria2 and Motrix answer JSON-RPC over HTTP on /jsonrpc.
std::string CheckedRpcAddress(const std::string& address)
{
    std::string why;
    try {
        const WebAddress checked = CheckWebAddress(address);
        if (checked.path.ends_with("/jsonrpc"))
            return address;
        why = "its path is not /jsonrpc";
    } catch (const WorkflowError& failure) {
        why = failure.what();
    }
    Refuse("--aria2-rpc " + VisibleText(address) + ": " + VisibleText(why) + "; aria2's RPC address looks like " +
           std::string(download::kDefaultAria2Address));
}

DownloadPlan CheckedDownloadPlan(const TypedOptions& typed, const Options& options,
                                 const std::optional<std::string>& aria2Secret)
{
    if (typed.aria2 && typed.download)
        Refuse(Tr("--aria2 and --download do not go together: choose one"));
    // What the config file sets is kept for the runs that use it; typed, it must have a use.
    if (!typed.aria2 && !typed.download && options.typed("dir"))
        Refuse(Tr("--dir goes with --download or --aria2"));
    for (const char* key : {"aria2-rpc", "aria2-secret-file"}) {
        if (!typed.aria2 && options.typed(key))
            Refuse(Fill(Tr("{1} goes with --aria2"), {"--" + std::string(key)}));
    }

    DownloadPlan plan;
    if (typed.aria2) {
        plan.kind = DownloadPlan::Kind::Aria2;
        plan.aria2Address = CheckValue(options, "aria2-rpc", [&] { return CheckedRpcAddress(typed.aria2Rpc); });
        plan.aria2SecretFile = typed.aria2SecretFile;
        plan.aria2SecretVariable = aria2Secret;
        // aria2 may run on another machine, so its directory is aria2's to check.
        plan.directory = typed.dir;
    }
    if (typed.download) {
        plan.kind = DownloadPlan::Kind::BuiltIn;
        plan.directory = typed.dir.value_or(".");
        if (const auto why = platform::WhyNotWritableDirectory(*plan.directory))
            Refuse(options.WhereFrom("dir") +
                   Fill(Tr("The download directory {1} {2}"), {VisibleText(*plan.directory), *why}));
    }
    return plan;
}

// The combinations of the share options that make no sense.
void CheckShareOptions(TypedOptions& typed, const Options& options, std::size_t shareCount)
{
    if (typed.code && typed.captchaCommand) {
        if (options.typed("captcha-command"))
            Refuse(Tr("--code and --captcha-command cannot be used together"));
        typed.captchaCommand.reset();  // a typed code wins over the config file's command
    }
    if (typed.code && shareCount > 1)
        Refuse(Fill(Tr("--code gives the code of a single share, but {1} shares were given"),
                    {std::to_string(shareCount)}));
    if (typed.code && TrimControlCharacters(*typed.code).empty())
        Refuse(Tr("--code is empty"));
    if (typed.captchaCommand && TrimControlCharacters(*typed.captchaCommand).empty())
        Refuse(options.WhereFrom("captcha-command") + Tr("--captcha-command is empty"));
}

std::optional<std::string> ProcessVariable(std::string_view name)
{
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

}  // namespace

ParsedCommandLine ParseCommandLine(int argc, const char* const* argv, const ParseContext& context)
{
    const VariableLookup variable = context.variable ? context.variable : ProcessVariable;

    TypedOptions typed;
    Options options(typed, DefaultConfigPath(variable));
    CLI::App& app = options.app();

    ParsedCommandLine parsed;
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        parsed.answer = app.help();
        return parsed;
    } catch (const CLI::CallForAllHelp&) {
        parsed.answer = app.help("", CLI::AppFormatMode::All);
        return parsed;
    } catch (const CLI::CallForVersion& version) {
        parsed.answer = std::string(version.what()) + "\n";
        return parsed;
    } catch (const CLI::ParseError& failure) {
        Refuse(options.WhereFromMessage(failure.what()) + VisibleText(failure.what()));
    }

    RunRequest& run = parsed.run.emplace();
    run.addresses = ShareAddresses(typed, context.standardInput);
    CheckShareOptions(typed, options, run.addresses.size());
    const DownloadPlan plan = CheckedDownloadPlan(typed, options, context.aria2Secret);

    RunSettings& settings = run.settings;
    if (typed.server)
        settings.server = CheckValue(options, "server", [&] { return CheckedServerAddress(*typed.server); });
    settings.jobs = typed.jobs;
    settings.tries = typed.tries;
    settings.code = typed.code;
    settings.captchaCommand = typed.captchaCommand;
    settings.captchaFile = typed.captchaFile;
    settings.captchaTimeout = std::chrono::seconds(typed.captchaTimeout);
    settings.json = typed.json;
    // Last, since every mistake in the options themselves says more.
    if (!settings.code && !settings.captchaCommand && !context.terminal)
        Refuse(Tr("No terminal to ask the verification code on: give --code or --captcha-command"));
    const std::optional<std::string> noColour = variable("NO_COLOR");
    settings.picture = ChoosePictureMode(noColour && !noColour->empty());

    run.steps = CheckValue(options, "aria2-secret-file", [&] { return DownloadSteps(plan); });
    return parsed;
}

}  // namespace quellbrook::cli
