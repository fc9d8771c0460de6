# bash completion for quellbrook-cli: options, and files or directories where an option takes one.
# Needs nothing of the bash-completion package, which loads it from its completions directory.

_quellbrook_cli()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    # bash splits --option=value at the "=": complete the value of the option before it.
    if [[ $cur == = ]]; then
        cur=
    elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    fi

    COMPREPLY=()
    case $prev in
        -i | --input | --config | --captcha-file | --aria2-secret-file | -o | --output)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return
            ;;
        -d | --dir)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -d -- "$cur")
            return
            ;;
        --code | --captcha-command | --captcha-timeout | --tries | --jobs | --server | --aria2-rpc | --connections | \
            --retries | --limit-rate | --user-agent | --speed-limit | --speed-time | -x | --proxy | --noproxy)
            return
            ;;
    esac

    local word
    for word in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
        [[ $word == -- ]] && return  # only share addresses follow
    done
    if [[ $cur == -* ]]; then
        local options='-h --help --version -q --quiet -v --verbose -i --input --code --captcha-command --captcha-file --captcha-timeout --tries --jobs
            --server --info --json --no-json --config --download --aria2 --aria2-rpc --aria2-secret-file -d --dir
            -o --output --connections --retries --limit-rate --user-agent --speed-limit --speed-time -x --proxy --noproxy'
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
    fi
}

complete -F _quellbrook_cli quellbrook-cli
