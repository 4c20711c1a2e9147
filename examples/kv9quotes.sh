# A quotation at every login, for all users of the machine.
#
# Install as /etc/profile.d/kv9quotes.sh, which the login shells of sh,
# dash and bash read through /etc/profile; for zsh, have /etc/zsh/zprofile
# read it (the README's line adds it there once).
#
# A user's own quotations come first: ~/quotes holding a quote file. Else
# the site's, in the directory below: owned by root, mode 0755, with
# KV9LOGON.DAT and KV9QUOTE.DAT in it, mode 0644. Where neither has a quote
# file nothing is shown, and no file is made; where quoteshow is not
# installed (the package removed), nothing is done and nothing said.

kv9quotes_site=/srv/quotes

# Only on a terminal: not for scp, `ssh host command` or scripts.
if [ -t 1 ] && command -v quoteshow >/dev/null 2>&1; then
  for kv9quotes_dir in "$HOME/quotes" "$kv9quotes_site"; do
    if [ -f "$kv9quotes_dir/KV9LOGON.DAT" ]; then
      # A subshell, so the login shell stays in its own directory.
      (cd "$kv9quotes_dir" && quoteshow)
      break
    fi
  done
  unset kv9quotes_dir
fi
unset kv9quotes_site
