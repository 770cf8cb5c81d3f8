// JSON values as block-style YAML, for files that people read and edit as well as apply, such as
// Kubernetes manifests. Every YAML reader, YAML 1.1 ones (kubectl's, PyYAML) included, reads the
// result back as the same JSON value.
#pragma once

#include <boost/json/fwd.hpp>
#include <string>

namespace json {

// Appends `value` as one YAML document: objects as block mappings with their members in their
// own order, arrays as block sequences indented under their key, empty ones as {} and [].
// Strings stand plain where no reader could take them for anything else (a letter, then
// letters, digits and "._/-", and no word such as yes, on or null); other printable ASCII in
// single quotes; the rest in double quotes, with Go-style escapes, which YAML's double-quoted
// scalars read the same.
void AppendYaml(std::string& out, const boost::json::value& value);

}  // namespace json
