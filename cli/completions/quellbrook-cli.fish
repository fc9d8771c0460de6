# fish completion for quellbrook-cli: options, and files or directories where an option takes one.

complete -c quellbrook-cli -s h -l help -d 'Print the options and exit'
complete -c quellbrook-cli -l version -d 'Print the version and exit'
complete -c quellbrook-cli -s i -l input -r -F -d 'Read share addresses from FILE, one a line'
complete -c quellbrook-cli -l code -x -d 'The verification code, for a single share'
complete -c quellbrook-cli -l captcha-command -x -a '(__fish_complete_command)' -d 'Get each code from a program'
complete -c quellbrook-cli -l captcha-file -r -F -d 'Write the verification picture to PATH as PNG'
complete -c quellbrook-cli -l captcha-timeout -x -d 'Seconds the captcha command has for each code (1 to 86400)'
complete -c quellbrook-cli -l tries -x -d 'Codes asked per share before giving up (1 to 100); not download retries'
complete -c quellbrook-cli -l jobs -x -d 'Shares analysed at the same time (1 to 64)'
complete -c quellbrook-cli -l server -x -d "The file host's server, instead of the share page's own"
complete -c quellbrook-cli -l info -d "Print each share's name and size from its page alone: no picture, no code"
complete -c quellbrook-cli -l json -d 'Write one JSON object a share on standard output'
complete -c quellbrook-cli -l no-json -d 'Write the labelled text, whatever the config file says'
complete -c quellbrook-cli -l config -r -F -d 'Read options from FILE instead of the default config file'
complete -c quellbrook-cli -l download -d "Download each share's file"
complete -c quellbrook-cli -l aria2 -d "Hand each share's plain address to aria2 or Motrix"
complete -c quellbrook-cli -l aria2-rpc -x -d "aria2's JSON-RPC address"
complete -c quellbrook-cli -l aria2-secret-file -r -F -d "Read aria2's RPC secret from PATH"
complete -c quellbrook-cli -s d -l dir -x -a '(__fish_complete_directories (commandline -ct))' -d 'Where the files go'
complete -c quellbrook-cli -s o -l output -r -F -d 'Save the file of a single share as NAME, or - for standard output'
complete -c quellbrook-cli -l connections -x -d 'Connections for each file (1 to 16)'
complete -c quellbrook-cli -l retries -x -d 'Times in a row a broken download connection is tried again (0 to 100)'
complete -c quellbrook-cli -l limit-rate -x -d 'Cap the download speed of the whole run (500K, 2M)'
complete -c quellbrook-cli -l user-agent -x -d 'The User-Agent of the built-in download'
complete -c quellbrook-cli -l speed-limit -x -d 'End a request whose body is slower than BYTES a second (0: never)'
complete -c quellbrook-cli -s q -l quiet -d 'Print only the results and the errors'
complete -c quellbrook-cli -s v -l verbose -d 'Print one line for every request on standard error'
complete -c quellbrook-cli -l speed-time -x -d 'Seconds over which --speed-limit is measured (1 to 86400)'
complete -c quellbrook-cli -s x -l proxy -x -d 'Every request but the call to aria2 through this proxy'
complete -c quellbrook-cli -l noproxy -x -d 'Hosts reached straight, comma-separated, or *'
