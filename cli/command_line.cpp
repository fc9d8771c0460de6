#include "cli/command_line.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <set>

#include "cli/aria2_secret_file.h"
#include "cli/cli_failure.h"
#include "cli/config_file.h"
#include "cli/download/aria2_client.h"
#include "cli/download/connection_limits.h"
#include "cli/download/rate_limit.h"
#include "cli/download_steps.h"
#include "cli/platform/system.h"
#include "cli/terminal_picture.h"
#include "cli/translation.h"
#include "cli/typed_address.h"
#include "cli/version_text.h"
#include "cli/visible_text.h"
#include "workflow/system_error_text.h"
#include "workflow/text_trim.h"

namespace quellbrook::cli {
namespace {

[[noreturn]] void Refuse(const std::string& message) { throw CliFailure(CliErrorKind::Usage, message); }

// A config file is a few lines; anything this long is not one.
constexpr std::size_t kMaxConfigBytes = std::size_t{1024} * 1024;

// The parser and what it knows of where each value came from.
class Options {
public:
    // Binds every option into `request`, which holds each one's default.
    Options(RunRequest& request, const std::optional<std::string>& defaultConfig);

    CLI::App& app() { return app_; }
    // Given on the command line itself, rather than by the config file or not at all.
    bool typed(const char* key) const;
    // Given at all, on the command line or by the config file.
    bool given(const char* key) const
    {
        const CLI::Option* option = app_.get_option_no_throw(std::string("--") + key);
        return option != nullptr && option->count() > 0;
    }
    // "FILE:LINE: " when the config file gave the key its value, else nothing: put before a
    // refusal of that value, so the user knows where to fix it.
    std::string WhereFrom(const char* key) const;
    // The file -i names ("-" for standard input), empty when none.
    const std::string& inputFile() const { return inputFile_; }

private:
    // An option the config file may set too, under its long name.
    CLI::Option* Configurable(CLI::Option* option);
    // --KEY N, a whole number from least to most, handed to store; `current` is its default.
    CLI::Option* AddNumber(const std::string& key, int current, int least, int most, std::function<void(int)> store,
                           const std::string& help);
    void AddShareOptions(RunSettings& settings, std::vector<std::string>& addresses);
    void AddDownloadOptions(RunRequest& request);
    void AddProxyOptions(ProxySetting& proxy);
    std::string ConfigPath() const;
    // Reads the config file at path for the parse, when it may be trusted; refuses the run when not.
    void HoldConfig(const std::string& path);

    CLI::App app_;
    std::optional<std::string> heldConfig_;  // the path whose text the format holds
    std::string inputFile_;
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

// keys: what the config file may set, as its reader takes them.
std::string HelpFooter(const std::optional<std::string>& defaultConfig, const std::set<std::string>& keys)
{
    std::string footer;
    if (const std::string note = platform::PictureHelpNote(); !note.empty())
        footer += note + "\n\n";
    footer +=
        Tr("Exit status: 0 every share gave its plain address (with --info: its name and size); 1 some share "
           "failed; 2 a usage error (nothing was sent); 128 + the signal's number after Ctrl-C (130) or another "
           "request to stop.");
    footer += "\n\n";
    footer +=
        Tr("Environment: TMPDIR (the shares' temporary directories), QUELLBROOK_ARIA2_SECRET (aria2's RPC "
           "secret without --aria2-secret-file), NO_COLOR (a picture without colours), TERM and COLORTERM (how "
           "the picture is drawn), XDG_CONFIG_HOME and HOME (where the config file is), http_proxy, "
           "https_proxy, all_proxy and no_proxy (honoured by every request but the call to aria2; --proxy and "
           "--noproxy go before them).");
    footer += "\n\n";
    footer +=
        Fill(Tr("Config file: {1}, read when it exists (--config FILE reads another); key = value lines named "
                "as the long options, for {2}. The command line wins over it."),
             {defaultConfig ? VisibleText(*defaultConfig) : std::string(Tr("none (no HOME)")), ConfigKeyList(keys)});
    footer += "\n\n";
    footer += Tr("See quellbrook-cli(1).");
    return footer;
}

Options::Options(RunRequest& request, const std::optional<std::string>& defaultConfig)
    : app_(Tr("Turns 城通网盘 share pages into direct download addresses."), "quellbrook-cli"),
      defaultConfig_(defaultConfig)
{
    // CLI11's own words in the help speak the user's language too; the group first, since the flags
    // take it when they are made.
    app_.option_defaults()->group(Tr("Options"));
    app_.set_help_flag("-h,--help", Tr("Print this help message and exit"))->configurable(false);
    app_.set_version_flag("--version", VersionText, Tr("Print the version and the libraries' versions, then exit"))
        ->configurable(false);
    app_.get_formatter()->label("Usage", Tr("Usage"));
    app_.get_formatter()->label("OPTIONS", Tr("OPTIONS"));
    app_.get_formatter()->label("Positionals", Tr("Positionals"));
    AddShareOptions(request.settings, request.addresses);
    AddDownloadOptions(request);
    AddProxyOptions(request.settings.proxy);
    config_ = app_.set_config("--config", defaultConfig_.value_or(""),
                              Tr("Read options from FILE instead of the default config file (see below)"))
                  ->type_name("FILE");
    // CLI11 checks the name before it reads the file, so the file is checked and read here first,
    // without blocking on a FIFO, and what CLI11 then parses is the text that was checked.
    config_->check(CLI::Validator(
        [this](const std::string& path) {
            HoldConfig(path);
            return std::string();
        },
        ""));
    format_ = std::make_shared<ConfigFileFormat>(app_, configKeys_, [this] { return ConfigPath(); });
    app_.config_formatter(format_);
    app_.footer(HelpFooter(defaultConfig_, configKeys_));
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

// A whole number, read by the parser itself: CLI11's range check calls "many" out of range, and
// in English whatever the user's language.
int CheckedNumber(const std::string& key, const std::string& value, int least, int most)
{
    int number = 0;
    const char* end = value.data() + value.size();
    const auto [stop, error] = std::from_chars(value.data(), end, number);
    if (value.empty() || stop != end || (error != std::errc() && error != std::errc::result_out_of_range))
        Refuse(Fill(Tr("--{1} {2} is not a number"), {key, VisibleText(value)}));
    if (error == std::errc::result_out_of_range || number < least || number > most)
        Refuse(Fill(Tr("--{1} {2} is out of range: give {3} to {4}"),
                    {key, VisibleText(value), std::to_string(least), std::to_string(most)}));
    return number;
}

CLI::Option* Options::AddNumber(const std::string& key, int current, int least, int most,
                                std::function<void(int)> store, const std::string& help)
{
    return app_
        .add_option_function<std::string>(
            "--" + key,
            [this, key, least, most, store = std::move(store)](const std::string& value) {
                try {
                    store(CheckedNumber(key, value, least, most));
                } catch (const CliFailure& failure) {
                    throw CliFailure(failure.kind(), WhereFrom(key.c_str()) + failure.what());
                }
            },
            help)
        ->type_size(1)
        ->default_str(std::to_string(current))
        ->type_name("N");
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

void Options::HoldConfig(const std::string& path)
{
    if (heldConfig_ == path)
        return;
    // It says which command the tool runs (captcha-command), so it is held to ssh's rules.
    platform::OwnFile file = platform::ReadOwnFile(path, kMaxConfigBytes);
    if (file.status == platform::OwnFile::Status::Missing && config_->count() > 0)
        Refuse(Fill(Tr("The config file {1} does not exist"), {VisibleText(path)}));
    if (file.status == platform::OwnFile::Status::Refused)
        Refuse(Fill(Tr("The config file {1} is not read: {2}"), {VisibleText(path), file.whyNot}));
    format_->Hold(std::move(file.content));
    heldConfig_ = path;
}

std::string Options::ConfigPath() const
{
    return config_->count() > 0 ? config_->as<std::string>() : defaultConfig_.value_or("");
}

void Options::AddShareOptions(RunSettings& settings, std::vector<std::string>& addresses)
{
    app_.add_option("SHARE-ADDRESS", addresses, Tr("Addresses of share pages"))->configurable(false);
    app_.add_option("-i,--input", inputFile_,
                    Tr("Read share addresses from FILE, one a line (\"-\" is standard input; blank lines and lines "
                       "starting with # are skipped)"))
        ->type_name("FILE")
        ->configurable(false);
    AddOptional(app_, "--code", settings.code, Tr("The verification code, for a single share"))
        ->type_name("CODE")
        ->configurable(false);
    Configurable(
        AddOptional(
            app_, "--captcha-command", settings.captchaCommand,
            Tr("Run CMD with the picture's path as its last argument and take the first line it prints as the code"))
            ->type_name("CMD"));
    AddOptional(app_, "--captcha-file", settings.captchaFile,
                Tr("Write the verification picture to PATH as PNG instead of drawing it on the terminal"))
        ->type_name("PATH")
        ->configurable(false);
    AddNumber(
        "captcha-timeout", static_cast<int>(settings.captchaTimeout.count()), 1, 86400,
        [&settings](int seconds) { settings.captchaTimeout = std::chrono::seconds(seconds); },
        Tr("Seconds --captcha-command has to give each code before it is stopped"))
        ->type_name("SECONDS")
        ->configurable(false);
    Configurable(AddNumber(
        "tries", settings.tries, 1, 100, [&settings](int tries) { settings.tries = tries; },
        Tr("Codes asked per share before giving up (not a download's retries: see --retries)")));
    Configurable(AddNumber(
        "jobs", settings.jobs, 1, 64, [&settings](int jobs) { settings.jobs = jobs; },
        Tr("Shares analysed at the same time")));
    Configurable(AddOptional(app_, "--server", settings.server,
                             Tr("The file host's server (scheme and host) that gets the picture request and the code; "
                                "by default each share page's own, after its redirects"))
                     ->type_name("URL"));
    // Like curl's -s and -v in spirit, but for the command line only: a config file that made
    // every run quiet would hide what a typed -v asks for.
    app_.add_flag_callback(
            "-q,--quiet", [&settings] { settings.verbosity = Verbosity::Quiet; },
            Tr("Print only the results and the errors: no progress, no notes"))
        ->configurable(false);
    app_.add_flag_callback(
            "-v,--verbose", [&settings] { settings.verbosity = Verbosity::Verbose; },
            Tr("Also print one line for every request on standard error: method, address, status, whether the "
               "connection was new or reused, and the time"))
        ->configurable(false);
    // Like wget --spider: for the command line only, since a config file that made every run
    // stop at the page would make the tool fetch nothing.
    app_.add_flag("--info", settings.info,
                  Tr("Print each share's name and size from its page alone: no picture is fetched, no code is "
                     "asked, no file is downloaded"))
        ->configurable(false);
    // --no-json turns off a json = true of the config file for one run.
    Configurable(app_.add_flag("--json,!--no-json", settings.json,
                               Tr("Write one JSON object a share (JSON Lines) on standard output; --no-json "
                                  "does not, whatever the config file says")));
}

void Options::AddDownloadOptions(RunRequest& request)
{
    app_.add_flag_callback(
            "--download", [&request] { request.after = AfterExtraction::Download; },
            Tr("Download each share's file into the directory of --dir (default the current one), resuming an "
               "earlier NAME.part"))
        ->configurable(false);
    app_.add_flag_callback(
            "--aria2", [&request] { request.after = AfterExtraction::Aria2; },
            Tr("Hand each share's plain address to aria2 (or Motrix) through its JSON-RPC interface"))
        ->configurable(false);
    request.aria2.rpcAddress = std::string(download::kDefaultAria2Address);
    Configurable(app_.add_option("--aria2-rpc", request.aria2.rpcAddress,
                                 Tr("aria2's JSON-RPC address; Motrix listens on http://127.0.0.1:16800/jsonrpc"))
                     ->capture_default_str()
                     ->type_name("URL"));
    Configurable(
        AddOptional(app_, "--aria2-secret-file", request.aria2.secretFile,
                    Tr("Read aria2's RPC secret from the first line of PATH (else from QUELLBROOK_ARIA2_SECRET)"))
            ->type_name("PATH"));
    // A floor like curl's --speed-limit and --speed-time, for every request's body.
    TransferLimits& limits = request.settings.limits;
    Configurable(AddNumber(
                     "speed-limit", static_cast<int>(limits.lowSpeedBytes), 0, std::numeric_limits<int>::max(),
                     [&limits](int bytes) { limits.lowSpeedBytes = static_cast<std::uint64_t>(bytes); },
                     Tr("End a request whose body comes slower than BYTES a second over --speed-time (0: never)"))
                     ->type_name("BYTES"));
    Configurable(AddNumber(
                     "speed-time", static_cast<int>(limits.lowSpeedTime.count()), 1, 86400,
                     [&limits](int seconds) { limits.lowSpeedTime = std::chrono::seconds(seconds); },
                     Tr("Seconds over which --speed-limit is measured"))
                     ->type_name("SECONDS"));
    // Like curl's -o and wget's -O, for one share: a batch has no one name to give.
    AddOptional(app_, "-o,--output", request.output,
                Tr("Save the file as NAME in the directory of --dir instead of under the page's name (\"-\": write it "
                   "to standard output, with --download, over one connection and with no resume); for a single "
                   "share"))
        ->type_name("NAME")
        ->configurable(false);
    Configurable(
        AddOptional(app_, "-d,--dir", request.directory,
                    Tr("Where the files go: the built-in download's directory, or aria2's dir (its own default "
                       "otherwise)"))
            ->type_name("DIR"));
    FetchSettings& fetch = request.fetch;
    Configurable(AddNumber(
        "connections", fetch.connections, 1, download::kMostConnections,
        [&fetch](int connections) { fetch.connections = connections; },
        Tr("Connections for each file, with range requests (aria2's split and max-connection-per-server under "
           "--aria2)")));
    Configurable(AddNumber(
        "retries", fetch.retries, 0, 100, [&fetch](int retries) { fetch.retries = retries; },
        Tr("Times in a row a broken download connection is tried again without a new byte, pausing 1 s, 2 s, 4 s "
           "...")));
    Configurable(app_.add_option_function<std::string>(
                         "--limit-rate",
                         [this, &fetch](const std::string& value) {
                             const auto rate = download::ParseRate(value);
                             if (!rate)
                                 Refuse(WhereFrom("limit-rate") +
                                        Fill(Tr("--limit-rate {1} is no speed: give bytes a second, as 500K or 2M"),
                                             {VisibleText(value)}));
                             fetch.rateLimit = *rate;
                         },
                         Tr("Cap the download speed of the whole run at RATE bytes a second (500K, 2M), shared "
                            "between all its downloads and their connections at once; aria2's "
                            "max-download-limit under --aria2"))
                     ->type_size(1)
                     ->type_name("RATE"));
    Configurable(AddOptional(app_, "--user-agent", fetch.userAgent,
                             Tr("The User-Agent the built-in download sends (the file host's own client by default)"))
                     ->type_name("TEXT"));
}

// curl's -x and --noproxy, for every request but the call to aria2. A proxy's address may hold its
// password, so a refusal never repeats it.
void Options::AddProxyOptions(ProxySetting& proxy)
{
    Configurable(app_.add_option_function<std::string>(
                         "-x,--proxy",
                         [this, &proxy](const std::string& value) {
                             if (value.empty()) {
                                 proxy.proxy = value;
                                 return;
                             }
                             proxy.proxy = CheckProxyAddress(value);
                             if (!proxy.proxy)
                                 Refuse(WhereFrom("proxy") +
                                        Tr("--proxy takes a proxy's address, [SCHEME://][USER:PASSWORD@]HOST[:PORT], "
                                           "with the scheme http (the default), https, socks4, socks4a, socks5 or "
                                           "socks5h"));
                         },
                         Tr("Send every request but the call to aria2 through this proxy, before http_proxy, "
                            "https_proxy and all_proxy; \"\" for none at all"))
                     ->type_size(1)
                     ->type_name("URL"));
    Configurable(app_.add_option_function<std::string>(
                         "--noproxy",
                         [this, &proxy](const std::string& value) {
                             const bool printable =
                                 std::all_of(value.begin(), value.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
                             if (!printable)
                                 Refuse(WhereFrom("noproxy") + Tr("--noproxy takes host names and addresses of "
                                                                  "printable ASCII, separated by commas"));
                             proxy.noProxy = value;
                         },
                         Tr("Reach these hosts straight, not through a proxy: names (a name covers its "
                            "subdomains), addresses and networks (10.0.0.0/8) separated by commas, or * for every "
                            "host; before no_proxy"))
                     ->type_size(1)
                     ->type_name("HOSTS"));
}

// Each line's address, checked; a refusal names the list and the line.
void ReadLines(std::istream& input, const std::string& listName, std::vector<std::string>& addresses)
{
    std::string line;
    for (int number = 1; std::getline(input, line); ++number) {
        const std::string_view address = TrimControlCharacters(line);
        if (address.empty() || address.front() == '#')
            continue;
        CheckShareAddress(address, listName + ":" + std::to_string(number) + ": ");
        addresses.emplace_back(address);
    }
}

// The addresses of the command line followed by those of -i FILE ("-" is standard input): one a
// line, blanks trimmed, empty lines and lines starting with "#" skipped; each checked before
// anything is sent, so that a typo is no name looked up.
std::vector<std::string> ShareAddresses(const std::vector<std::string>& typed, const std::string& inputFile,
                                        std::istream* standardInput)
{
    std::vector<std::string> addresses;
    for (const std::string& argument : typed) {
        const std::string_view address = TrimControlCharacters(argument);
        if (address.empty())
            continue;
        CheckShareAddress(address, {});
        addresses.emplace_back(address);
    }
    if (inputFile == "-") {
        ReadLines(standardInput ? *standardInput : std::cin, Tr("standard input"), addresses);
    } else if (!inputFile.empty()) {
        std::ifstream file(inputFile);
        if (!file)
            Refuse(Fill(Tr("Cannot read {1}: {2}"), {VisibleText(inputFile), SystemErrorText(errno)}));
        ReadLines(file, VisibleText(inputFile), addresses);
    }
    if (addresses.empty())
        Refuse(Tr("No share address given (give one or more, or -i FILE)"));
    return addresses;
}

// What follows extraction, checked; the download directory gets its one default here.
void CheckAfterExtraction(RunRequest& request, const Options& options)
{
    if (options.given("aria2") && options.given("download"))
        Refuse(Tr("--aria2 and --download do not go together: choose one"));
    // What the config file sets is kept for the runs that use it; typed, it must have a use.
    const bool aria2 = request.after == AfterExtraction::Aria2;
    if (request.after == AfterExtraction::None && options.typed("dir"))
        Refuse(Tr("--dir goes with --download or --aria2"));
    for (const char* key : {"aria2-rpc", "aria2-secret-file"}) {
        if (!aria2 && options.typed(key))
            Refuse(Fill(Tr("{1} goes with --aria2"), {"--" + std::string(key)}));
    }
    for (const char* key : {"retries", "user-agent"}) {
        if (request.after != AfterExtraction::Download && options.typed(key))
            Refuse(Fill(Tr("{1} goes with --download"), {"--" + std::string(key)}));
    }
    for (const char* key : {"connections", "limit-rate"}) {
        if (request.after == AfterExtraction::None && options.typed(key))
            Refuse(Fill(Tr("{1} goes with --download or --aria2"), {"--" + std::string(key)}));
    }
    if (const auto& agent = request.fetch.userAgent) {
        // It goes into a header line as it is.
        const bool printable = std::all_of(agent->begin(), agent->end(), [](char c) { return c >= 0x20 && c < 0x7F; });
        if (!printable || agent->size() > 512)
            Refuse(options.WhereFrom("user-agent") + Tr("--user-agent takes printable ASCII, at most 512 characters"));
    }

    if (aria2) {
        CheckValue(options, "aria2-rpc", [&] { CheckRpcAddress(request.aria2.rpcAddress); });
        // aria2 may run on another machine, so its directory is aria2's to check; its secret is
        // read last, once every other mistake has had its say.
    }
    if (request.after == AfterExtraction::Download && request.output != kStandardOutput) {
        const std::string& directory = request.directory ? *request.directory : request.directory.emplace(".");
        if (const auto why = platform::WhyNotWritableDirectory(directory))
            Refuse(options.WhereFrom("dir") +
                   Fill(Tr("The download directory {1} {2}"), {VisibleText(directory), *why}));
    }
}

// --info reads the share pages only: what asks a code or fetches a file has no use with it. Typed,
// it is a mistake; the config file's captcha command is for the runs that ask.
void CheckInfoOptions(RunSettings& settings, const Options& options)
{
    if (!settings.info)
        return;
    for (const char* key :
         {"code", "captcha-command", "captcha-file", "captcha-timeout", "tries", "download", "aria2"}) {
        if (options.typed(key))
            Refuse(Fill(Tr("--{1} does not go with --info, which reads the share pages only: it asks no code and "
                           "fetches no file"),
                        {key}));
    }
    settings.captchaCommand.reset();
}

// -o's name, for one share and a step that saves files, kept to the rules of a page's name; "-"
// is the built-in download's alone, and leaves standard output to the file.
void CheckOutput(RunRequest& run, const Options& options, const ParseContext& context)
{
    if (!run.output)
        return;
    const std::string& name = *run.output;
    if (run.after == AfterExtraction::None)
        Refuse(Tr("-o goes with --download or --aria2"));
    if (run.addresses.size() > 1)
        Refuse(Fill(Tr("-o names the file of a single share, but {1} shares were given"),
                    {std::to_string(run.addresses.size())}));
    if (name == kStandardOutput) {
        if (run.after == AfterExtraction::Aria2)
            Refuse(
                Tr("-o - writes the file to standard output, which only the built-in download can: give "
                   "--download instead of --aria2"));
        if (options.typed("json"))
            Refuse(Tr("-o - and --json do not go together: standard output carries the file"));
        if (options.typed("dir"))
            Refuse(Tr("-o - and --dir do not go together: -o - saves nothing in a directory"));
        if (context.outputIsTerminal)
            Refuse(Tr("-o - would write the file's bytes onto the terminal: redirect or pipe standard output"));
        run.settings.json = false;  // the config file's json = true: the report goes to standard error as text
        return;
    }
    if (name.empty())
        Refuse(Tr("-o needs a file name, or - for standard output"));
    if (const std::string safe = ChosenFileName(run.after, name); safe != name)
        Refuse(Fill(Tr("-o {1} is not a plain, safe file name for the download directory; {2} would be one (see -o "
                       "in quellbrook-cli(1))"),
                    {VisibleText(name), VisibleText(safe)}));
}

// The combinations of the share options that make no sense.
void CheckShareOptions(RunSettings& settings, const Options& options, std::size_t shareCount)
{
    CheckInfoOptions(settings, options);
    if (settings.code && settings.captchaCommand) {
        if (options.typed("captcha-command"))
            Refuse(Tr("--code and --captcha-command cannot be used together"));
        settings.captchaCommand.reset();  // a typed code wins over the config file's command
    }
    if (settings.code && shareCount > 1)
        Refuse(Fill(Tr("--code gives the code of a single share, but {1} shares were given"),
                    {std::to_string(shareCount)}));
    if (options.given("quiet") && options.given("verbose"))
        Refuse(Tr("--quiet and --verbose do not go together: choose one"));
    if (settings.code && TrimControlCharacters(*settings.code).empty())
        Refuse(Tr("--code is empty"));
    if (settings.captchaCommand && TrimControlCharacters(*settings.captchaCommand).empty())
        Refuse(options.WhereFrom("captcha-command") + Tr("--captcha-command is empty"));
}

// The option a CLI11 refusal is about: CLI11 starts its message with the option's name.
const CLI::Option* OptionNamedIn(const CLI::App& app, const std::string& message)
{
    for (const CLI::Option* option : app.get_options()) {
        for (const std::string& name : option->get_lnames()) {
            if (message.starts_with("--" + name + ":") || message.find(" --" + name + " ") != std::string::npos)
                return option;
        }
    }
    return nullptr;
}

// CLI11's own refusals in the user's words, so that no English stands in a Chinese run; the
// checks of the values themselves are the options' own (AddNumber, the typed addresses).
std::string ParseFailureMessage(const CLI::App& app, const CLI::ParseError& failure, int argc, const char* const* argv)
{
    // By type: CLI11 names some of its errors after the program instead of their kind.
    if (dynamic_cast<const CLI::ConfigError*>(&failure) != nullptr)
        return VisibleText(failure.what());  // the config reader's own words, with file and line
    if (dynamic_cast<const CLI::ExtrasError*>(&failure) != nullptr) {
        std::string unknown;
        for (const std::string& argument : app.remaining())
            unknown += (unknown.empty() ? "" : " ") + VisibleText(argument);
        return Fill(TrPlural("unknown option {1}", "unknown options {1}", app.remaining().size()), {unknown});
    }
    const CLI::Option* option = OptionNamedIn(app, failure.what());
    const std::string name = option != nullptr ? option->get_name() : std::string();
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&failure) != nullptr && option != nullptr) {
        if (option->count() > 1)
            return Fill(Tr("{1} is given more than once"), {name});
        return Fill(Tr("{1} needs a value"), {name});
    }
    if (dynamic_cast<const CLI::ConversionError*>(&failure) != nullptr && option != nullptr)
        return Fill(Tr("{1} is a switch and takes no value"), {name});
    // Anything else CLI11 refuses, which none of these options leads to: what was typed, since
    // CLI11's words are English only.
    std::string typed;
    for (int i = 1; i < argc; ++i)
        typed += (typed.empty() ? "" : " ") + VisibleText(argv[i]);
    return Fill(Tr("the command line cannot be read: {1}"), {typed});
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

    RunRequest run;
    Options options(run, DefaultConfigPath(variable));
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
        Refuse(ParseFailureMessage(app, failure, argc, argv));
    }

    run.addresses = ShareAddresses(run.addresses, options.inputFile(), context.standardInput);
    RunSettings& settings = run.settings;
    CheckShareOptions(settings, options, run.addresses.size());
    CheckAfterExtraction(run, options);
    CheckOutput(run, options, context);
    if (settings.server)
        settings.server = CheckValue(options, "server", [&] { return CheckedServerAddress(*settings.server); });
    // Last, since every mistake in the options themselves says more.
    if (!settings.info && !settings.code && !settings.captchaCommand && !context.terminal)
        Refuse(Tr("No terminal to ask the verification code on: give --code or --captcha-command"));
    const std::optional<std::string> noColour = variable("NO_COLOR");
    settings.picture = ChoosePictureMode(noColour && !noColour->empty());
    if (run.after == AfterExtraction::Aria2)
        run.aria2.secret = CheckValue(options, "aria2-secret-file",
                                      [&] { return ReadAria2Secret(run.aria2.secretFile, context.aria2Secret); });
    parsed.run = std::move(run);
    return parsed;
}

}  // namespace quellbrook::cli
