/*
 * Works out what a shell may offer for the word being typed and generates the bash, zsh, fish and
 * PowerShell scripts that ask for it. A script runs the program with a hidden request command and
 * the words typed so far. That command calls complete, which finds the command they name, scans
 * the words after it and picks a source: flag values, flag names, child commands or the command's
 * own function. The reply is one line per candidate and a last line with a number that tells
 * whether file names are unwanted. The request command and the four scripts share this format, so
 * they must change together.
 */
#include "cli/complete.h"

#include <algorithm>
#include <ostream>
#include <set>

#include "base/strings.h"

namespace velk::cli {

namespace {

// Letter case counts, and an empty prefix lets every value through, which is how a bare Tab lists
// everything.
void addMatching(Completion& c, const std::string& value, const std::string& description,
                 const std::string& prefix) {
  if (value.starts_with(prefix)) c.candidates.push_back({value, description});
}

// `prefix` is the part of the word that stands before the value; it is put back so that each
// candidate is a whole word. For "--region=e" the prefix is "--region=", a value "eu" becomes
// "--region=eu" and is compared with all of `current`. When the value is a word of its own, the
// prefix is empty.
Completion flagValues(const Flag& flag, const std::string& prefix, const std::string& current) {
  Completion c;
  const std::vector<Candidate> values = flag.completionValues();
  for (const auto& v : values) addMatching(c, prefix + v.value, v.description, current);
  // A flag whose values come from a list (the registered accounts, say) takes no file name,
  // also when the list is empty or cannot be read.
  c.noFiles = flag.hasCompletionValues();
  return c;
}

// What the finished words say about the one being typed. complete looks at `pending` first, since
// a waiting flag takes the next word whatever it looks like.
struct Scan {
  Flag* pending = nullptr;  // a text flag at the end still waiting for its value
  bool afterDashDash = false;
  Args positional;
  // Holds long names even when a flag was given by its letter, so using either form removes both
  // from the offer.
  std::set<std::string> used;
};

// Reads the words after the command as the flag parser would, without failing on mistakes.
Scan scanWords(std::vector<Flag*>& flags, const Args& words) {
  Scan s;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    // An empty word and a lone "-" are too short to be flags and count as positional, as does
    // everything after "--".
    if (s.afterDashDash || w.size() < 2 || w[0] != '-') {
      s.positional.push_back(w);
      continue;
    }
    if (w == "--") {
      s.afterDashDash = true;
      continue;
    }
    if (w[1] == '-') {
      const auto eq = w.find('=');
      // Without "=" the length stays npos and the rest of the word is the name. With it, the two
      // dashes are taken off the length: in "--region=eu" the "=" is at 8, so 6 characters from
      // position 2 give "region".
      Flag* f = findLong(flags, std::string_view(w).substr(2, eq == std::string::npos ? eq : eq - 2));
      if (f == nullptr) continue;
      s.used.insert(f->name());
      // A text flag without "=" swallows the next word even if that is "--" or starts with a dash.
      // With no next word, the value is the word being typed.
      if (!f->isBool() && eq == std::string::npos) {
        if (i + 1 < words.size()) {
          ++i;
        } else {
          s.pending = f;
        }
      }
      continue;
    }
    // Letters may be bundled: switches are passed over one by one until a text flag takes what is
    // left. With a switch "a" and a text flag "n", "-anfoo" gives "n" the value "foo", while "-an"
    // takes the next word or leaves the flag pending.
    for (std::size_t j = 1; j < w.size(); ++j) {
      Flag* f = findShort(flags, w[j]);
      // After an unknown letter there is no telling whether the rest is a value or more flags, so
      // the word is given up. What was noted before it stays.
      if (f == nullptr) break;
      s.used.insert(f->name());
      if (f->isBool()) continue;
      if (j + 1 == w.size()) {
        if (i + 1 < words.size()) {
          ++i;
        } else {
          s.pending = f;
        }
      }
      break;
    }
  }
  return s;
}

}  // namespace

// Completes a command path: `args` are the names or aliases already given, walked down from the
// root, and the children of the last one are offered. A word that names no child ends the walk
// with no candidates, and file names stay ruled out in that case too.
Completion completeCommandNames(Command& root, const Args& args, const std::string& toComplete) {
  Completion c;
  c.noFiles = true;
  Command* at = &root;
  for (const auto& word : args) {
    at = at->child(word);
    if (at == nullptr) return c;
  }
  for (const auto& child : at->children()) {
    if (child->isAvailable()) addMatching(c, child->name(), child->shortHelp, toComplete);
  }
  std::ranges::sort(c.candidates, {}, &Candidate::value);
  return c;
}

// The last of `words` is the one being typed and is matched as a prefix; the others are finished
// and decide what is offered. The order of the checks matters: a flag waiting for its value comes
// before anything the current word looks like, then flags, then child commands, then arguments.
Completion complete(Command& root, Args words) {
  prepare(root);
  // An empty list is treated as one empty word, so back and pop_back have something to work on.
  if (words.empty()) words.emplace_back();
  const std::string current = words.back();
  words.pop_back();

  auto found = find(root, words);
  // The finished words name no command, so nothing fits: no candidates and no file names.
  if (!found) return {{}, true};
  Command& cmd = *found->command;
  auto flags = cmd.flags();
  const Scan scan = scanWords(flags, found->rest);

  if (scan.pending != nullptr) return flagValues(*scan.pending, "", current);

  if (!scan.afterDashDash && current.starts_with("-")) {
    if (const auto eq = current.find('='); current.starts_with("--") && eq != std::string::npos) {
      // For "--region=eu" the "=" is at 8: the name is "region", and the first 9 characters,
      // "--region=", go back in front of each value.
      const Flag* f = findLong(flags, std::string_view(current).substr(2, eq - 2));
      // An unknown flag or a switch gets no suggestions after "=", and file names are ruled out as
      // well.
      if (f == nullptr || f->isBool()) return {{}, true};
      return flagValues(*f, current.substr(0, eq + 1), current);
    }
    std::vector<const Flag*> offered(flags.begin(), flags.end());
    std::ranges::sort(offered, {}, &Flag::name);
    Completion c;
    c.noFiles = true;
    for (const Flag* f : offered) {
      // A flag already on the line is not offered again.
      if (scan.used.contains(f->name())) continue;
      addMatching(c, "--" + f->name(), f->usage(), current);
      // A lone "-" matches both forms; once "--" is typed only the long ones are left.
      if (!f->shorthand().empty()) addMatching(c, "-" + f->shorthand(), f->usage(), current);
    }
    return c;
  }

  // A command with children offers only their names; its completeArgs and its argument rule are
  // not consulted.
  if (!cmd.children().empty()) {
    Completion c;
    c.noFiles = true;
    for (const auto& child : cmd.children()) {
      // isAvailable is false for the help command, so it has to be let in by name.
      if (child->isAvailable() || child->name() == "help") {
        addMatching(c, child->name(), child->shortHelp, current);
      }
    }
    std::ranges::sort(c.candidates, {}, &Candidate::value);
    return c;
  }
  if (cmd.completeArgs) {
    Completion c = cmd.completeArgs(scan.positional, current);
    // Before "--" a word starting with "-" is read as a flag: such a name is offered only after it.
    if (!scan.afterDashDash) std::erase_if(c.candidates, [](const Candidate& v) { return v.value.starts_with('-'); });
    return c;
  }

  Completion c;
  // Counts the finished arguments only, without the word being typed. With exactArgs(2) and one
  // argument given, file names may still complete the second; with two given there is no room for
  // another.
  const auto count = static_cast<int>(scan.positional.size());
  switch (cmd.args.kind) {
    case ArgRule::Kind::None: c.noFiles = true; break;
    case ArgRule::Kind::Exactly:
    case ArgRule::Kind::AtMost: c.noFiles = count >= cmd.args.n; break;
    // The other kinds set no upper limit, so file names stay possible at every position.
    default: break;
  }
  return c;
}

namespace {

// Candidates may not break the line protocol: a description keeps its first line only. Names and
// descriptions come from the state files, so they are made safe for the terminal first.
std::string oneLine(std::string_view text) {
  const std::string s = safeText(text, Lines::Keep);
  std::string out(s.substr(0, s.find('\n')));
  // A tab separates the value from its description in the reply, so one inside the description
  // becomes a blank.
  std::ranges::replace(out, '\t', ' ');
  return out;
}

// A value must come through safeText unchanged. Tab and line feed are looked for separately
// because they end the value and the line in the reply.
bool offerable(std::string_view value) {
  return safeText(value, Lines::Keep) == value && value.find_first_of("\t\n") == std::string_view::npos;
}

// Adds a hidden command that takes the typed words and prints the reply the scripts read: a line
// per candidate, with a tab and the description if wanted, then ":" and the directive number.
void addRequestCommand(Command& root, std::string_view name, bool descriptions) {
  auto& request = root.add(std::string(name), "Request shell completion candidates");
  request.hidden = true;
  // The words belong to the command line being completed. Parsed here, a typed "--help" would act
  // on this command instead of reaching complete.
  request.disableFlagParsing = true;
  request.args = anyArgs();
  // The root owns this command and cannot be copied or moved, so the pointer stays good for as
  // long as the function exists.
  Command* r = &root;
  request.run = [r, descriptions](const Args& words) -> Result<void> {
    const Completion c = complete(*r, words);
    std::string text;
    for (const auto& candidate : c.candidates) {
      // A value is what the shell puts on the command line: one that cannot travel on one line
      // or be shown as it is (a line feed, a tab, a control character, bytes that are no UTF-8)
      // would be offered as some other text, so it is left out.
      if (!offerable(candidate.value)) continue;
      text += candidate.value;
      if (descriptions && !candidate.description.empty()) {
        text += "\t" + oneLine(candidate.description);
      }
      text += "\n";
    }
    // Written even when there are no candidates: the scripts take the last line as the directive
    // and everything before it as candidates.
    text += ":" + std::to_string(c.noFiles ? kNoFileCompletion : 0) + "\n";
    r->out() << text;
    return {};
  };
}

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty, as it would match at every position without end.
std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A shell identifier made from the program name.
std::string identifier(const std::string& program) {
  // "my-tool" becomes "my_tool". A leading digit may stay, because the scripts put an underscore
  // before the identifier wherever they use it.
  std::string id = program;
  for (char& c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!ok) c = '_';
  }
  return id;
}

// The program name goes in last, so nothing in it can be taken for another placeholder. The
// templates use the identifier in function and variable names and the real name where the program
// is run or registered.
std::string fill(std::string_view script, const std::string& program, bool descriptions) {
  std::string s = replaceAll(std::string(script), "@ID@", identifier(program));
  s = replaceAll(std::move(s), "@REQUEST@",
                 descriptions ? kCompleteCommand : kCompleteNoDescCommand);
  return replaceAll(std::move(s), "@PROGRAM@", program);
}

// The script splits the line itself because readline also breaks words at characters such as "=",
// while the program needs whole words. For "--region=e" the kept text is "--region=", so of the
// candidate "--region=eu" only "eu" is handed to readline. File names come from "-o default",
// which is switched off for this one completion when bit 4 of the directive is set. The SH
// delimiter is needed as the text itself contains a parenthesis followed by a quote.
constexpr std::string_view kBash = R"SH(# bash completion for @PROGRAM@
#
# Load it into the current shell with:
#   source <(@PROGRAM@ completion bash)
# or save it as a file in the completions directory of bash-completion.

# Reads the command line up to the cursor as the shell will split it into words, expanding
# nothing (a word may hold "$(...)"; it is never run). Sets __@ID@_args to the words with their
# quotes and backslashes taken away, and for the last word: __@ID@_quote, the quote left open
# in it (if any), and __@ID@_kept, how much of it (unquoted) stays before the part readline
# replaces.
__@ID@_split() {
    local s=$1 c q= word= breaks=${COMP_WORDBREAKS//[\"\' $'\t\n']/}
    local -i i started=0 kept=0
    __@ID@_args=()
    for ((i = 0; i < ${#s}; i++)); do
        c=${s:i:1}
        if [[ $q == "'" ]]; then
            if [[ $c == "'" ]]; then q=; else word+=$c; fi
        elif [[ $q == '"' ]]; then
            if [[ $c == '"' ]]; then
                q=
            elif [[ $c == '\' && ${s:i+1:1} == [\"\\\$\`] ]]; then
                i+=1
                word+=${s:i:1}
            else
                word+=$c
            fi
        elif [[ $c == [$' \t\n'] ]]; then
            ((started)) && __@ID@_args+=("$word")
            word= started=0 kept=0
        else
            started=1
            if [[ $c == [\'\"] ]]; then
                q=$c
                kept=${#word}
            elif [[ $c == '\' ]]; then
                i+=1
                word+=${s:i:1}
            else
                # readline completes the text after a word-break character; "@" stays in it.
                [[ $c == @ && $breaks == *@* ]] && kept=${#word}
                word+=$c
                [[ $c != @ && $breaks == *"$c"* ]] && kept=${#word}
            fi
        fi
    done
    __@ID@_args+=("$word")
    __@ID@_quote=$q
    __@ID@_kept=$kept
}

# $1 as it must be typed inside the quote $2 (none, ' or "), so that the shell reads it back
# exactly: nothing in it is expanded or run.
__@ID@_quoted() {
    local v=$1
    case $2 in
    "'") v=${v//"'"/"'\\''"} ;;
    '"')
        v=${v//'\'/'\\'}
        v=${v//'"'/'\"'}
        v=${v//'$'/'\$'}
        v=${v//'`'/'\`'}
        v=${v//'!'/'"\!"'}
        # readline closes the quote only after text that does not end in one.
        [[ $v == *'"\!"' ]] && v+='"'
        ;;
    *) [[ -n $v ]] && printf -v v '%q' "$v" ;;
    esac
    REPLY=$v
}

__@ID@_complete() {
    local prog=${COMP_WORDS[0]}
    [[ $prog == "~/"* ]] && prog=$HOME/${prog#"~/"}

    local -a __@ID@_args
    local __@ID@_quote __@ID@_kept
    __@ID@_split "${COMP_LINE:0:COMP_POINT}"

    local -a lines=()
    local line
    while IFS= read -r line; do
        lines+=("$line")
    done < <("$prog" @REQUEST@ "${__@ID@_args[@]:1}" 2>/dev/null)
    local n=${#lines[@]}
    ((n > 0)) || return 0
    local directive=${lines[n - 1]#:}
    [[ $directive =~ ^[0-9]+$ ]] || directive=0

    # A candidate is the whole word; readline replaces only its part after the kept text.
    local word=${__@ID@_args[${#__@ID@_args[@]} - 1]}
    local kept=${word:0:__@ID@_kept}
    local -i i
    COMPREPLY=()
    for ((i = 0; i < n - 1; i++)); do
        line=${lines[i]%%$'\t'*}
        [[ $line == "$kept"* ]] || continue
        __@ID@_quoted "${line:${#kept}}" "$__@ID@_quote"
        COMPREPLY+=("$REPLY")
    done
    if ((directive & 4)); then
        compopt +o default 2>/dev/null
    fi
    return 0
}

complete -o default -F __@ID@_complete @PROGRAM@
)SH";

// A colon divides value from description for _describe, so "a:b" is passed as "a\:b". Without
// candidates, _files runs unless bit 4 is set. The check at the end serves both ways of loading:
// as an autoloaded file the text is itself the body of the function and must call it, while a
// sourced file registers it with compdef.
constexpr std::string_view kZsh = R"SH(#compdef @PROGRAM@
# zsh completion for @PROGRAM@
#
# Load it into the current shell with:
#   source <(@PROGRAM@ completion zsh)
# or save it as "_@PROGRAM@" in a directory of your $fpath (compinit must be enabled).

_@ID@() {
    local prog=${words[1]}
    [[ $prog == "~/"* ]] && prog=$HOME/${prog#\~/}
    local -a lines candidates
    local line value desc directive
    # The words as the program will get them: quotes and backslashes taken away, nothing
    # expanded or run. The word being typed is PREFIX, which leaves out a quote still open.
    lines=("${(@f)$("$prog" @REQUEST@ "${(@Q)words[2,CURRENT-1]}" "${(Q)PREFIX}" 2>/dev/null)}")
    directive=${lines[-1]#:}
    [[ $directive == <-> ]] || directive=0
    for line in "${(@)lines[1,-2]}"; do
        [[ -n $line ]] || continue
        value=${line%%$'\t'*}
        # _describe reads "\\" and "\\:" as escapes; compadd then quotes the value for the line.
        value=${${value//\\/\\\\}//:/\\:}
        if [[ $line == *$'\t'* ]]; then
            candidates+=("$value:${line#*$'\t'}")
        else
            candidates+=("$value")
        fi
    done
    if (( ${#candidates} )); then
        _describe '@PROGRAM@' candidates && return 0
    fi
    (( directive & 4 )) && return 1
    _files
}

if [[ $funcstack[1] == _@ID@ ]]; then
    _@ID@ "$@"
else
    compdef _@ID@ @PROGRAM@
fi
)SH";

// Registration with -f turns off fish's own file names, so the function calls __fish_complete_path
// itself when there are no candidates and bit 4 is clear: floor(4 / 4) % 2 is 1, floor(0 / 4) % 2
// is 0. Earlier registrations are erased first, so loading twice leaves one.
constexpr std::string_view kFish = R"SH(# fish completion for @PROGRAM@
#
# Load it into the current shell with:
#   @PROGRAM@ completion fish | source
# or save it as ~/.config/fish/completions/@PROGRAM@.fish

function __@ID@_complete
    set -l tokens (commandline -opc)
    # The word being typed as the program will get it: quotes and backslashes taken away.
    set -l current (commandline -ct | string unescape)
    set -l lines (@PROGRAM@ @REQUEST@ $tokens[2..-1] "$current" 2>/dev/null)
    test (count $lines) -gt 0; or return
    set -l directive (string replace -r '^:' '' -- $lines[-1])
    string match -qr '^[0-9]+$' -- $directive; or set directive 0
    set -e lines[-1]
    if test (count $lines) -gt 0
        printf '%s\n' $lines
    else if test (math "floor($directive / 4) % 2") -eq 0
        __fish_complete_path "$current"
    end
end

complete -c @PROGRAM@ -e
complete -c @PROGRAM@ -f -a '(__@ID@_complete)'
)SH";

// After a blank an empty word must be added, or the last finished word would be taken for the one
// being typed. Returning nothing lets PowerShell fall back to file names, so a single blank is
// returned where they are unwanted. A value such as "it's" is put on the line as 'it''s'.
constexpr std::string_view kPowershell = R"SH(# powershell completion for @PROGRAM@
#
# Load it into the current shell with:
#   @PROGRAM@ completion powershell | Out-String | Invoke-Expression
# or add that line to your PowerShell profile.

Register-ArgumentCompleter -CommandName '@PROGRAM@' -Native -ScriptBlock {
    param($wordToComplete, $commandAst, $cursorPosition)

    $words = @()
    foreach ($element in $commandAst.CommandElements | Select-Object -Skip 1) {
        if ($element.Extent.EndOffset -le $cursorPosition) { $words += $element.Extent.Text }
    }
    if ($wordToComplete -eq '') {
        # Older PowerShell drops empty arguments to programs unless they are quoted.
        if ($PSVersionTable.PSVersion -ge [version]'7.3' -and $PSNativeCommandArgumentPassing -ne 'Legacy') {
            $words += ''
        } else {
            $words += '""'
        }
    }

    $lines = @(& '@PROGRAM@' @REQUEST@ @words 2>$null)
    if ($lines.Count -eq 0) { return }
    $directive = 0
    [void][int]::TryParse($lines[-1].TrimStart(':'), [ref]$directive)
    $candidates = @($lines | Select-Object -First ($lines.Count - 1))
    if ($candidates.Count -eq 0 -and ($directive -band 4)) {
        # Nothing to offer, and file names would be wrong here.
        return [System.Management.Automation.CompletionResult]::new(' ', ' ', 'ParameterValue', ' ')
    }
    foreach ($line in $candidates) {
        $parts = $line -split "`t", 2
        $value = $parts[0]
        $desc = if ($parts.Count -gt 1 -and $parts[1]) { $parts[1] } else { $value }
        # A bare word with blanks, quotes, $ or other signs in it would be read as several words
        # or as code: such a value goes on the line in single quotes, which keep every character
        # but a single quote (of any form: U+2018..U+201B), written twice.
        $text = $value
        if ($value -match '[\s$`''"(){}\[\];,&|@#<>\u2018-\u201E]') {
            $text = "'" + ($value -replace "(['\u2018-\u201B])", '$1$1') + "'"
        }
        [System.Management.Automation.CompletionResult]::new($text, $value, 'ParameterValue', $desc)
    }
}
)SH";

// `name` is also the name of the subcommand, and `howTo` still holds @PROGRAM@, which is filled in
// when the help text is built.
struct Shell {
  std::string_view name;
  std::string (*script)(const std::string&, bool);
  std::string_view howTo;
};

}  // namespace

// The four generators differ only in their template. `descriptions` selects the request command
// the script calls, so it is the program that leaves descriptions out, not the script.
std::string bashScript(const std::string& program, bool descriptions) {
  return fill(kBash, program, descriptions);
}
std::string zshScript(const std::string& program, bool descriptions) {
  return fill(kZsh, program, descriptions);
}
std::string fishScript(const std::string& program, bool descriptions) {
  return fill(kFish, program, descriptions);
}
std::string powershellScript(const std::string& program, bool descriptions) {
  return fill(kPowershell, program, descriptions);
}

// Meant to run once per tree: nothing here checks whether the commands are already there. The
// program name is read from the root now and fixed in the help texts and scripts.
void addCompletionCommands(Command& root) {
  const std::string program = root.name();
  auto& completion = root.add(
      "completion", "Generate the autocompletion script for the specified shell",
      "Generate the autocompletion script for " + program +
          " for the specified shell.\nSee each sub-command's help for how to load the script.");
  completion.args = noArgs();

  const Shell shells[] = {
      {"bash", bashScript, "  source <(@PROGRAM@ completion bash)\n\nTo load it in every session, "
                           "add that line to ~/.bashrc."},
      {"zsh", zshScript, "  source <(@PROGRAM@ completion zsh)\n\nTo load it in every session, "
                         "save the output as \"_@PROGRAM@\" in a directory of your $fpath\n"
                         "(compinit must be enabled)."},
      {"fish", fishScript, "  @PROGRAM@ completion fish | source\n\nTo load it in every session, "
                           "save the output as ~/.config/fish/completions/@PROGRAM@.fish."},
      {"powershell", powershellScript,
       "  @PROGRAM@ completion powershell | Out-String | Invoke-Expression\n\nTo load it in "
       "every session, add that line to your PowerShell profile."},
  };
  for (const Shell& shell : shells) {
    const std::string name(shell.name);
    auto& child = completion.add(
        name, "Generate the autocompletion script for " + name,
        "Generate the autocompletion script for " + program + " in " + name +
            ".\n\nTo load completions in the current shell session:\n\n" +
            replaceAll(std::string(shell.howTo), "@PROGRAM@", program));
    child.args = noArgs();
    // No target variable is given; the run function asks the flag itself for its value.
    Flag& noDescriptions = child.boolFlag("no-descriptions", "", nullptr, false,
                                          "disable completion descriptions");
    // The child and its flag are held by pointer in the tree, so the references stay valid while
    // more commands are added. The script function is copied, because the table it comes from is
    // gone when this function returns.
    child.run = [&child, &noDescriptions, program, script = shell.script](const Args&) -> Result<void> {
      child.out() << script(program, !noDescriptions.boolValue());
      return {};
    };
  }

  // These sit directly under the root, because the scripts put the request name right after the
  // program name.
  addRequestCommand(root, kCompleteCommand, true);
  addRequestCommand(root, kCompleteNoDescCommand, false);
}

}  // namespace velk::cli
