# Sourced by the scripts whose programs talk to a loopback host: loopback never goes through a
# proxy the user has set, while every other address keeps the user's proxy settings.
loopback_hosts=127.0.0.1,localhost,::1
with_loopback() {
  case "$1" in
    '*') echo '*' ;;  # already bypasses every host; libcurl honours "*" only on its own
    '') echo "$loopback_hosts" ;;
    *) echo "$1,$loopback_hosts" ;;
  esac
}
no_proxy="$(with_loopback "${no_proxy:-}")"
NO_PROXY="$(with_loopback "${NO_PROXY:-}")"
export no_proxy NO_PROXY
