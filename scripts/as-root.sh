# Running a command as root, for the scripts that install packages or change
# apt's settings (sourced).
#
# as_root COMMAND...: COMMAND as root: itself when we are root, else through
# sudo; fails with a message when neither is possible. NAME=VALUE words
# before the command are set for it: sudo resets the environment, so a
# variable set in front of sudo would never reach the command.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then env "$@"
  elif command -v sudo >/dev/null; then sudo "$@"
  else printf "'%s' needs root: run this as root, or as a user who may use sudo\n" "$*" >&2; return 1; fi
}

# apt_as_root ARGUMENTS...: apt-get as root with debconf's noninteractive
# front end, so that no package can stop the set-up with a question.
apt_as_root() { as_root DEBIAN_FRONTEND=noninteractive apt-get "$@"; }
