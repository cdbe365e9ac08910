#include "provenance.h"

#include <stdio.h>

#include <memory>
#include <vector>

#include "digest.h"
#include "instance.h"
#include "sweepfiles.h"
#include "text.h"

namespace blocksim {

namespace {

// A TOML basic string.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7f) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\u%04x", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string file(const char* table, const std::string& path, const std::string& digest) {
  return std::string(table) + " = { path = " + quoted(path) + ", sha256 = " + quoted(digest) + " }\n";
}

// A program or library of the host: its build ID where it has one (read
// cheaply: blocksim is tens of MB, and every array task reads it), else
// its digest. Adds its line to the key and returns its entry.
std::string build(const char* table, const std::string& path, std::string& key) {
  const std::string id = buildId(path);
  if (id.empty()) {
    const std::string digest = fileDigest(path);
    key += std::string(table) + " " + digest + "\n";
    return file(table, path, digest);
  }
  key += std::string(table) + " build-id " + id + "\n";
  return std::string(table) + " = { path = " + quoted(path) + ", build_id = " + quoted(id) + " }\n";
}

// The settings of the study that change a point's row.
std::vector<std::string> settings(const Study& study) {
  std::vector<std::string> s = {"model " + study.modelPath};
  if (study.hasStop) s.push_back("stop_time " + formatNumber(study.stop));
  if (study.stats.hasSettle) s.push_back("settle " + formatNumber(study.stats.settle));
  for (const std::string& c : study.statColumns()) s.push_back("column " + c);
  for (const ErrorRate& r : study.rates)
    s.push_back("error_rate " + r.name + " " + study.stats.signals[r.errors] + " " + study.stats.signals[r.compared]);
  return s;
}

}  // namespace

Provenance provenanceOf(const Study& study, const std::string& program, const std::string& pluginDir) {
  const std::string exe = absolute(program);
  const std::string plugins = absolute(pluginDir.empty() ? pluginsBeside(exe) : pluginDir);
  // The key is made of the digests, names and settings alone, never of a
  // path: a results folder moved with its study keeps its rows. The study's
  // own file is left out (its axes and seeds may change without changing a
  // row); its digest is recorded all the same.
  Provenance result;
  std::string key = "model " + study.modelDigest + "\n";
  std::string text = build("blocksim", exe, key) + file("study", absolute(study.path), study.studyDigest) +
                     file("model", study.modelFile, study.modelDigest);
  std::string tables;
  // The host's libraries, which blocksim and the plug-ins import from, where
  // the build and an installation put them (lib/ beside bin/).
  for (const char* lib : {"libax.so", "libplg.so"})
    tables += "\n[[library]]\n" + build("file", absolute(exe.substr(0, exe.rfind('/')) + "/../lib/" + lib), key);
  for (const std::string& data : study.dataFiles) {
    const std::string digest = fileDigest(data);
    key += "data " + digest + "\n";
    tables += "\n[[data]]\n" + file("file", data, digest);
  }
  for (const std::string& name : study.plugins) {
    const std::string path = plugins + "/" + name + ".plgglx";
    const std::string digest = fileDigest(path);
    std::string why, version = "(cannot be loaded)";
    if (std::shared_ptr<Plugin> p = Plugin::load(plugins, name, why)) {
      version = p->version();
      result.plugins.push_back(std::move(p));
    }
    key += "plugin " + name + " " + digest + " " + version + "\n";
    tables += "\n[[plugin]]\nname = " + quoted(name) + "\nversion = " + quoted(version) + "\n" + file("file", path, digest);
  }
  text += "settings = [";
  for (const std::string& line : settings(study)) {
    key += line + "\n";
    text += (text.back() == '[' ? "" : ", ") + quoted(line);
  }
  result.key = sha256Hex(key);
  result.text = "# What the rows of table.csv were made with (build IDs and SHA-256 digests). A row\n"
                "# kept in rows/ is taken by a later sweep only when its key is this one.\n"
                "key = " + quoted(result.key) + "\n" + text + "]\n" + tables;
  return result;
}

}  // namespace blocksim
