// [[block]] tables and plug-in blocks: names, plug-ins, parameters, inputs.
#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "reader.h"

namespace blocksim {

namespace {

// The plug-in parameters that name a file the block writes: the plug-in, the
// parameter (counted from 1) and how many characters of it the block uses.
struct FileParameter {
  const char* plugin;
  size_t param;
  size_t maxChars;
};
const FileParameter kFileParameters[] = {{"sinkdump", 1, 31}};

const FileParameter* fileParameter(const std::string& plugin, size_t k) {
  for (const FileParameter& f : kFileParameters)
    if (plugin == f.plugin && k == f.param) return &f;
  return nullptr;
}

// A key that some kind of block has.
bool blockKey(const std::string& key) {
  for (const char* k : {"name", "plugin", "source", "params", "inputs"})
    if (key == k) return true;
  return sourceKey(key);
}

// "the plug-ins there are a, b" (sorted), for a plug-in that is not there.
std::string pluginsIn(const std::string& dir) {
  // (Closed also when a name cannot be allocated.)
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
  if (!d) return std::string("the plug-in folder cannot be read: ") + strerror(errno);
  std::vector<std::string> names;
  while (const dirent* e = readdir(d.get())) {
    const std::string n = e->d_name;
    const size_t dot = n.size() > 7 ? n.size() - 7 : 0;
    if (dot > 0 && n.compare(dot, 7, ".plgglx") == 0) names.push_back(n.substr(0, dot));
  }
  if (names.empty()) return "there are no plug-ins there (--plugin-dir names the plug-in folder)";
  std::sort(names.begin(), names.end());
  std::string list = "the plug-ins there are";
  for (size_t i = 0; i < names.size(); ++i) list += (i == 0 ? " " : ", ") + names[i];
  return list;
}

}  // namespace

std::string missingPlugin(const std::string& dir, const std::string& name, bool listing) {
  const std::string folder = dir.empty() ? "." : dir;
  const std::string path = folder + "/" + name + ".plgglx";
  if (access(path.c_str(), R_OK) == 0) return std::string();
  return "no plug-in " + path + (listing ? "; " + pluginsIn(folder) : std::string());
}

void ModelReader::readBlock(const toml::table& t) {
  BlockSpec b;
  b.line = lineOf(t);
  const toml::node* name = t.get("name");
  if (name == nullptr) {
    mistake(b.line, "the block has no name");
  } else if (string(*name, "name", b.name) && !validName(b.name)) {
    mistake(lineOf(*name), "block name '" + b.name + "' may use letters, digits, '_' and '-' only");
  } else if (!b.name.empty()) {
    const int first = blockIndex(b.name);
    if (first >= 0)
      mistake(lineOf(*name), "block name '" + b.name + "' is used twice (first at line " +
                                 std::to_string(m_.blocks[static_cast<size_t>(first)].line) + ")");
  }
  const toml::node* plugin = t.get("plugin");
  const toml::node* source = t.get("source");
  if (plugin != nullptr && source != nullptr) {
    mistake(b.line, "a block has either plugin or source, not both");
  } else if (plugin == nullptr && source == nullptr) {
    // A misspelt plugin or source is named as what it is.
    bool unknown = false;
    for (auto&& [key, value] : t) {
      const std::string k(key.str());
      if (blockKey(k)) continue;
      mistake(static_cast<int>(key.source().begin.line),
              "unknown key '" + k + "' (a block has plugin = \"NAME\" or source = \"KIND\")");
      unknown = true;
    }
    if (!unknown) mistake(b.line, "the block has neither plugin nor source");
  } else if (plugin != nullptr) {
    readPluginBlock(t, b, *plugin);
  } else {
    b.isSource = true;
    readSourceBlock(t, b, *source);
  }
  blockIndex_.emplace(b.name, static_cast<int>(m_.blocks.size()));
  m_.blocks.push_back(std::move(b));
}

void ModelReader::readPluginBlock(const toml::table& t, BlockSpec& b, const toml::node& plugin) {
  readPluginName(b, plugin);
  for (auto&& [key, value] : t) {
    std::string k(key.str());
    if (k == "name" || k == "plugin") continue;
    if (k == "params")
      readParams(b, value);
    else if (k == "inputs")
      readInputs(b, value);
    else
      mistake(static_cast<int>(key.source().begin.line),
              "unknown key '" + k + "' in a plug-in block (name, plugin, params, inputs)");
  }
}

void ModelReader::readPluginName(BlockSpec& b, const toml::node& plugin) {
  b.pluginLine = lineOf(plugin);
  if (!string(plugin, "plugin", b.plugin)) return;
  // A model only names its plug-ins: a path would load (and so run) a
  // library of the model's choosing before any mistake is reported.
  if (validName(b.plugin)) {
    b.pluginPath = (pluginDir_.empty() ? std::string(".") : pluginDir_) + "/" + b.plugin + ".plgglx";
  } else if (b.plugin.find('/') != std::string::npos) {
    mistake(b.pluginLine, "plugin '" + b.plugin +
                              "' is a path: a model names its plug-ins, which are looked up in the plug-in "
                              "folder (--plugin-dir)");
  } else {
    mistake(b.pluginLine, "plugin '" + b.plugin + "' is no plug-in name (letters, digits, '_' and '-')");
  }
  // The first plug-in that is not there lists those that are.
  const std::string missing = b.pluginPath.empty() ? "" : missingPlugin(pluginDir_, b.plugin, !pluginsListed_);
  if (!missing.empty()) {
    mistake(b.pluginLine, missing);
    pluginsListed_ = true;
  }
}

void ModelReader::readParams(BlockSpec& b, const toml::node& value) {
  const toml::array* params = value.as_array();
  if (params == nullptr) {
    mistake(lineOf(value), "params must be an array of parameter values");
    return;
  }
  size_t k = 0;
  for (const toml::node& p : *params) {
    ++k;
    const uint64_t bytes = tomlValueBytes(p);
    if (!charge(lineOf(p), "block '" + b.name + "': parameter " + std::to_string(k), bytes)) continue;
    std::string why;
    ArrayPtr a(arrayFromToml(p, why));
    if (!a) {
      mistake(lineOf(p), "parameter " + std::to_string(k) + ": " + why);
      budget_.give(bytes);
    } else {
      b.params.push_back(std::move(a));
      checkFileName(b, k, lineOf(p));
    }
  }
}

void ModelReader::readInputs(BlockSpec& b, const toml::node& value) {
  b.inputsLine = lineOf(value);
  const toml::array* inputs = value.as_array();
  if (inputs == nullptr) {
    mistake(b.inputsLine, "inputs must be an array of references such as \"name\" or \"name[0]\"");
    return;
  }
  for (const toml::node& in : *inputs) {
    std::vector<SignalRef> entry;
    if (const toml::array* group = in.as_array()) {
      // One port fed by the concatenation of several references.
      for (const toml::node& r : *group) refList(r, entry);
      if (group->empty()) mistake(lineOf(in), "an input entry needs at least one reference");
    } else {
      refList(in, entry);
    }
    b.inputs.push_back(std::move(entry));
  }
}

// A block that writes a file named by a parameter is held to the rules of
// blockwrites.h: a model from someone else must not reach a shell start-up
// file, a repository's settings or anything else of the user's. The open
// itself is checked again during the run.
void ModelReader::checkFileName(const BlockSpec& b, size_t k, int line) {
  const FileParameter* fp = fileParameter(b.plugin, k);
  if (fp == nullptr) return;
  const axArray* a = b.params.back().get();
  if (axGetClassID(a) != axCHAR_CLASS) return;  // the block refuses it itself
  // The name as the block reads it: up to the first zero code, at most
  // fp->maxChars characters.
  std::string full;
  for (int i = 0; i < axGetNumberOfElements(a); ++i) {
    const unsigned char c = axCharCode(axGetPr(a)[i]);
    if (c == 0) break;
    full += static_cast<char>(c);
  }
  const std::string used = full.substr(0, fp->maxChars);
  const std::string who = "block '" + b.name + "' (" + b.plugin + ")";
  if (used.size() < full.size())
    m_.warnings.push_back(m_.where(line) + "warning: " + who + ": the file name '" + full + "' is longer than " +
                          std::to_string(fp->maxChars) + " characters; the data go to '" + used + "'");
  if (used.empty()) return;
  const std::string why = whyNotWritable(used, writes_);
  if (!why.empty()) mistake(line, who + " would write '" + used + "', " + why);
}

}  // namespace blocksim
