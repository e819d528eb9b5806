// SPDX-License-Identifier: GPL-3.0-or-later
// The sudoers rule and the privileged step that installs it: the texts that decide what the user may run as
// root, kept apart from the helper's work so they can be read (and reviewed) on their own.
#include "keepawake/SudoersLidSleepSuppressor.h"

namespace brelt {

namespace {

// A path as one single-quoted shell word.
QString shellWord(const QString& text) {
    QString quoted = text;
    quoted.replace(QLatin1String("'"), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

} // namespace

const QStringList SudoersLidSleepSuppressor::sleepTargets = {
    QStringLiteral("sleep.target"), QStringLiteral("suspend.target"), QStringLiteral("hibernate.target"),
    QStringLiteral("hybrid-sleep.target"), QStringLiteral("suspend-then-hibernate.target")};

QStringList SudoersLidSleepSuppressor::sleepArguments(const char* verb) const {
    return QStringList{QStringLiteral("-n"), config_.systemctl, QStringLiteral("--runtime"),
                       QString::fromLatin1(verb)} +
           sleepTargets;
}

QString SudoersLidSleepSuppressor::switchOnCommand() const {
    return (QStringList{config_.systemctl, QStringLiteral("--runtime"), QStringLiteral("mask")} +
            sleepTargets)
        .join(QLatin1Char(' '));
}

QString SudoersLidSleepSuppressor::switchOffCommand() const {
    return (QStringList{config_.systemctl, QStringLiteral("--runtime"), QStringLiteral("unmask")} +
            sleepTargets)
        .join(QLatin1Char(' '));
}

QString SudoersLidSleepSuppressor::rule(uid_t uid) const {
    // The user by number: no name to look up or quote, and no name (such as ALL) that could widen the rule.
    return QStringLiteral("# Installed by Brelt so the alarm can keep this laptop awake while the siren\n"
                          "# is sounding and the lid is shut. Exactly two commands, nothing else.\n"
                          "# Remove this file, or untick the setting in Brelt, to revoke it.\n") +
           QStringLiteral("#%1 ALL=(root) NOPASSWD: ").arg(uid) + switchOnCommand() + QStringLiteral(", ") +
           switchOffCommand();
}

QString SudoersLidSleepSuppressor::privilegedScript(const QString& sudoersDirectory,
                                                    const QString& systemctl) {
    // Runs as root. Everything it uses is written here: tools by absolute path, the folder, the rule's text.
    // From outside it takes only pkexec's PKEXEC_UID (who asked), never a file, a path or a name.
    return QStringLiteral(
               "set -u\n"
               "dir=%1\n"
               "systemctl=%2\n"
               "uid=${PKEXEC_UID:-}\n"
               "case $uid in ''|*[!0-9]*) echo 'brelt: pkexec did not say who asked' >&2; exit 4;; esac\n"
               "rule=\"$dir/brelt-disablesleep-$uid\"\n"
               "if [ \"${1:-}\" = --remove ]; then\n"
               // An earlier version's shared rule goes too, but only when it is this user's.
               "  old=\"$dir/brelt-disablesleep\"\n"
               "  if [ -f \"$old\" ]; then\n"
               "    user=$(/usr/bin/getent passwd \"$uid\" | /usr/bin/cut -d: -f1)\n"
               "    quoted=\"\\\"$(printf '%s' \"$user\" | /usr/bin/sed 's/[\\\\\"]/\\\\&/g')\\\"\"\n"
               "    named=$(/usr/bin/sed -n '4s/ ALL=(root) NOPASSWD: .*//p' -- \"$old\")\n"
               "    if [ -n \"$user\" ] && { [ \"$named\" = \"$user\" ] || [ \"$named\" = \"$quoted\" ]; }; "
               "then\n"
               "      /usr/bin/rm -f -- \"$old\"\n"
               "    fi\n"
               "  fi\n"
               "  exec /usr/bin/rm -f -- \"$rule\"\n"
               "fi\n"
               "targets='%3'\n"
               // Made exclusively, under a name sudo skips (it has a dot), and checked before it counts.
               "staged=$(/usr/bin/mktemp \"$dir/.brelt-disablesleep.XXXXXX\") || exit 5\n"
               "trap '/usr/bin/rm -f -- \"$staged\"' EXIT\n"
               "{ printf '%s\\n' '# Installed by Brelt so the alarm can keep this laptop awake while the "
               "siren' "
               "'# is sounding and the lid is shut. Exactly two commands, nothing else.' "
               "'# Remove this file, or untick the setting in Brelt, to revoke it.'\n"
               "  printf '#%s ALL=(root) NOPASSWD: %s --runtime mask %s, %s --runtime unmask %s' "
               "\"$uid\" \"$systemctl\" \"$targets\" \"$systemctl\" \"$targets\"\n"
               "} > \"$staged\" || exit 5\n"
               "/usr/bin/chown root:root -- \"$staged\" && /usr/bin/chmod 0440 -- \"$staged\" || exit 5\n"
               "/usr/sbin/visudo -cq -f \"$staged\" >/dev/null 2>&1 || { echo 'brelt: visudo rejected the "
               "rule' "
               ">&2; exit 3; }\n"
               "/usr/bin/mv -f -T -- \"$staged\" \"$rule\" || exit 5\n"
               "trap - EXIT\n")
        .arg(shellWord(sudoersDirectory), shellWord(systemctl), sleepTargets.join(QLatin1Char(' ')));
}

} // namespace brelt
