"""Checks the Kubernetes examples without a cluster, as a cluster admin would deploy them: the
base, the development overlay, and overlays of both in another namespace with a name prefix, each
rendered with `kubectl kustomize` (offline). Every pod meets the restricted Pod Security Standard
with requests and limits; the namespace and the prefix reach every object and every name the
script uses; the RBAC is narrowed to the objects it names. The publish script of each rendering is
run as its pod runs it, on the files of the built `cert` and with what its container mounts,
against a fake kubectl that keeps the cluster's objects, refuses what the rendered RBAC does not
allow (resourceNames included), and refuses a stale write as the API server does. Go's crypto/x509,
the API server's verifier, judges the served certificates against the published bundle.

Usage: kubernetes_examples_test.py EXAMPLES_DIR CERT_BINARY
Run as `kubernetes_examples_test.py --fake-kubectl ARGS...` it is that fake kubectl.

Without a kubectl whose kustomize is v4.5.7 or later (kubectl 1.26), the renderings other than the
base are skipped, saying so; the base is then read from its files, which a test holds equal to its
rendering wherever kubectl is there. Without Go, the verdicts of crypto/x509 are skipped."""

import base64
import copy
import json
import os
import pathlib
import re
import sys

CLUSTER_SCOPED = {"Namespace", "ClusterRole", "ClusterRoleBinding",
                  "ValidatingWebhookConfiguration", "MutatingWebhookConfiguration"}
# kubectl's word for a kind -> (API group, resource, kind).
RESOURCES = {"secret": ("", "secrets", "Secret"),
             "deployment": ("apps", "deployments", "Deployment"),
             "validatingwebhookconfiguration": ("admissionregistration.k8s.io",
                                                "validatingwebhookconfigurations",
                                                "ValidatingWebhookConfiguration")}
BY_KIND = {kind: (group, resource) for group, resource, kind in RESOURCES.values()}


# The fake kubectl. It understands exactly the calls of the publish script (and of the README's
# check), with every option in the --name=value form, and refuses anything else, so that the
# script cannot lean on a behaviour the tests do not hold. The cluster lives in
# $FAKE_KUBE_STATE/cluster.json: every object under "kind/namespace/name", with the
# resourceVersion that each write gives it, and what the webhook Deployment's pods serve since
# their last restart. Each call, the API requests it makes and its status are appended to
# calls.jsonl. The caller is $FAKE_KUBE_USER, a ServiceAccount as "namespace:name", held to the
# RBAC objects of the cluster; without it, an admin. $FAKE_KUBE_FAIL names a call ("replace",
# "rollout status") that fails as the server would; interleave.json, when there, is another run
# writing objects before (or after) a call of the script. $FAKE_KUBE_REAL, when set, is a real
# kubectl that does the client-side work (JSON patches, jsonpath output).

def object_key(kind, namespace, name):
    return f"{kind}/{namespace or ''}/{name}"


def jsonpath(obj, template):
    """kubectl's jsonpath output for templates of plain paths and literal text; missing is
    empty."""
    def value(match):
        found = obj
        for key, index in re.findall(r"\.((?:[\w-]|\\\.)+)(?:\[(\d+)\])?", match.group(1)):
            found = found.get(key.replace("\\.", ".")) if isinstance(found, dict) else None
            if index and isinstance(found, list):
                found = found[int(index)] if int(index) < len(found) else None
            if found is None:
                return ""
        return found if isinstance(found, str) else json.dumps(found)

    if not re.fullmatch(r"(?:[^{}]|\{(?:\.(?:[\w-]|\\\.)+(?:\[\d+\])?)+\})*", template):
        raise SystemExit(f"fake kubectl: unsupported jsonpath {template}")
    return re.sub(r"\{([^}]*)\}", value, template)


def json_patch(obj, operations):
    """RFC 6902 test, add and replace on a copy; a failed test raises ValueError."""
    obj = copy.deepcopy(obj)
    for operation in operations:
        *parents, last = [p.replace("~1", "/").replace("~0", "~")
                          for p in operation["path"].split("/")[1:]]
        target = obj
        for part in parents:
            target = target[int(part)] if isinstance(target, list) else target[part]
        key = int(last) if isinstance(target, list) else last
        if operation["op"] == "test":
            if key not in target if isinstance(target, dict) else key >= len(target):
                raise ValueError(f"testing value {operation['path']} failed: missing value")
            if target[key] != operation["value"]:
                raise ValueError(f"testing value {operation['path']} failed: test failed")
        elif operation["op"] == "add" or (operation["op"] == "replace" and key in target):
            target[key] = operation["value"]
        else:
            raise ValueError(f"unsupported operation {operation}")
    return obj


def permits(objects, user, request):
    """Whether the RBAC objects let the ServiceAccount user (namespace, name) make the request
    (verb, group, resource, namespace, name) as Kubernetes' RBAC authorizer decides it: a Role
    binds in its own namespace, a rule's resourceNames hold the name (none for create)."""
    verb, group, resource, namespace, name = request
    for binding in objects.values():
        if binding["kind"] not in ("RoleBinding", "ClusterRoleBinding"):
            continue
        where = binding["metadata"].get("namespace")
        if binding["kind"] == "RoleBinding" and where != namespace:
            continue
        if not any(s["kind"] == "ServiceAccount" and (s.get("namespace", where), s["name"]) == user
                   for s in binding.get("subjects", [])):
            continue
        ref = binding["roleRef"]
        role = objects.get(object_key(ref["kind"], where if ref["kind"] == "Role" else None,
                                      ref["name"]))
        for rule in (role or {}).get("rules", []):
            names = rule.get("resourceNames")
            if (group in rule["apiGroups"] and resource in rule["resources"]
                    and verb in rule["verbs"] and (not names or name in names)):
                return True
    return False


def fake_kubectl(argv, state):
    real = os.environ.get("FAKE_KUBE_REAL")
    cluster = json.loads((state / "cluster.json").read_text())
    objects = cluster["objects"]
    words, flags = [], {}
    for arg in argv:
        if not arg.startswith("--"):
            words.append(arg)
            continue
        name, equals, value = arg[2:].partition("=")
        if not equals and name != "ignore-not-found":
            print(f"fake kubectl: write --{name}=value", file=sys.stderr)
            return 2, []
        flags.setdefault(name, []).append(value)
    stdin = sys.stdin.read() if flags.get("filename") == ["-"] else None
    given = json.loads(stdin) if stdin else None
    user = os.environ.get("FAKE_KUBE_USER")
    user = tuple(user.split(":")) if user else None

    def save():
        (state / "cluster.json").write_text(json.dumps(cluster))

    def write(key, obj):
        """Stores obj as the server does: with a new resourceVersion; None deletes."""
        if obj is None:
            objects.pop(key, None)
            return
        cluster["version"] += 1
        obj = copy.deepcopy(obj)
        obj["metadata"]["resourceVersion"] = str(cluster["version"])
        objects[key] = obj

    # Another run, writing before or after this call.
    hook_file = state / "interleave.json"
    hook = json.loads(hook_file.read_text()) if hook_file.exists() else None
    if hook and (hook.get("armed") or words[:len(hook.get("before", []))] == hook.get("before")):
        for key, obj in hook["objects"].items():
            write(key, obj)
        save()
        hook_file.unlink()
        hook = None

    namespace = flags.get("namespace", [None])[0]
    if given:
        namespace = given["metadata"].get("namespace")

    def target(word, name):
        group, resource, kind = RESOURCES[word]
        where = None if kind in CLUSTER_SCOPED else namespace
        if kind not in CLUSTER_SCOPED and where is None:
            raise SystemExit(f"fake kubectl: {kind} {name} without --namespace")
        return (group, resource, where, name), object_key(kind, where, name)

    def resource_name(text):
        word, _, name = text.partition("/")
        if word not in RESOURCES or not name:
            raise SystemExit(f"fake kubectl: write KIND/NAME, not {text}")
        return word, name

    # The API requests of the call, as kubectl makes them.
    match words:
        case ["get" | "patch" as verb, word, name] if word in RESOURCES:
            where, key = target(word, name)
            requests = [(verb, *where)]
        case ["create" | "replace" as verb] if given:
            word = given["kind"].lower()
            where, key = target(word, given["metadata"]["name"])
            if verb == "create":
                requests = [("create", *where[:3], None)]
            else:
                # Without a resourceVersion, kubectl reads the latest one and overwrites.
                stale = "resourceVersion" not in given["metadata"]
                requests = [("get", *where)] * stale + [("update", *where)]
        case ["rollout", "restart" | "status" as action, text] if (
                action == "restart" or flags.get("timeout")):
            # A wait for a rollout is bounded.
            word, name = resource_name(text)
            where, key = target(word, name)
            verbs = ["get", "patch"] if action == "restart" else ["get", "list", "watch"]
            requests = [(verb, *where) for verb in verbs]
        case _:
            print(f"fake kubectl: unsupported call {argv}", file=sys.stderr)
            return 2, []

    for request in requests:
        if user and not permits(objects, user, request):
            verb, group, resource, where, name = request
            what = f"{resource}.{group}" if group else resource
            what += f' "{name}"' if name else ""
            scope = f'in the namespace "{where}"' if where else "at the cluster scope"
            print(f'Error from server (Forbidden): {what} is forbidden: User '
                  f'"system:serviceaccount:{user[0]}:{user[1]}" cannot {verb} resource '
                  f'"{resource}" in API group "{group}" {scope}', file=sys.stderr)
            return 1, requests
    fail = os.environ.get("FAKE_KUBE_FAIL", "").split()
    if fail and words[:len(fail)] == fail:
        print('Error from server (InternalError): an error on the server ("") has prevented the '
              'request from succeeding', file=sys.stderr)
        return 1, requests
    if hook and words[:len(hook.get("after", []))] == hook.get("after"):
        hook["armed"] = True
        hook_file.write_text(json.dumps(hook))

    kind, _, name = key.split("/")
    group, resource = BY_KIND[kind]
    label = f'{resource}{"." + group if group else ""} "{name}"'
    if words[0] != "create" and key not in objects:
        if words[0] == "get" and "ignore-not-found" in flags:
            return 0, requests
        print(f"Error from server (NotFound): {label} not found", file=sys.stderr)
        return 1, requests

    def valid(secret):
        """What the API server refuses in a kubernetes.io/tls Secret."""
        data = secret.get("data", {})
        for value in data.values():
            base64.b64decode(value, validate=True)
        if secret.get("type") == "kubernetes.io/tls" and not {"tls.crt", "tls.key"} <= set(data):
            print(f"The Secret {label} is invalid: data[tls.crt]: Required value", file=sys.stderr)
            return False
        return True

    match words:
        case ["get", _, _]:
            form = flags.get("output", [""])[0]
            if not form.startswith("jsonpath="):
                raise SystemExit(f"fake kubectl: unsupported output {form!r}")
            if real:
                done = real_local(real, objects[key], "--type=merge", "--patch={}",
                                  f"--output={form}")
                sys.stdout.write(done.stdout)
            else:
                sys.stdout.write(jsonpath(objects[key], form[len("jsonpath="):]))
        case ["patch", word, name] if flags.get("type") == ["json"]:
            (patch,) = flags["patch"]
            if real:
                done = real_local(real, objects[key], "--type=json", f"--patch={patch}",
                                  "--output=json")
                if done.returncode != 0:
                    sys.stderr.write(done.stderr)
                    return 1, requests
                patched = json.loads(done.stdout)
            else:
                try:
                    patched = json_patch(objects[key], json.loads(patch))
                except ValueError as error:
                    print(f"The request is invalid: {error}", file=sys.stderr)
                    return 1, requests
            write(key, patched)
            print(f"{word}/{name} patched")
        case ["create"]:
            if key in objects:
                print(f'Error from server (AlreadyExists): error when creating "STDIN": {label} '
                      "already exists", file=sys.stderr)
                return 1, requests
            if "resourceVersion" in given["metadata"]:
                print('Error from server (BadRequest): error when creating "STDIN": '
                      "resourceVersion should not be set on objects to be created",
                      file=sys.stderr)
                return 1, requests
            if not valid(given):
                return 1, requests
            write(key, given)
            print(f"{given['kind'].lower()}/{given['metadata']['name']} created")
        case ["replace"]:
            version = given["metadata"].get("resourceVersion",
                                            objects[key]["metadata"]["resourceVersion"])
            if version != objects[key]["metadata"]["resourceVersion"]:
                print(f'Error from server (Conflict): error when replacing "STDIN": Operation '
                      f"cannot be fulfilled on {label}: the object has been modified; please "
                      "apply your changes to the latest version and try again", file=sys.stderr)
                return 1, requests
            if not valid(given):
                return 1, requests
            write(key, given)
            print(f"{given['kind'].lower()}/{given['metadata']['name']} replaced")
        case ["rollout", "restart", text]:
            deployment = copy.deepcopy(objects[key])
            template = deployment["spec"]["template"]
            template.setdefault("metadata", {}).setdefault("annotations", {})[
                "kubectl.kubernetes.io/restartedAt"] = str(cluster["version"])
            write(key, deployment)
            # The new pods serve the Secret their volume names, as it is now.
            served = None
            for volume in template["spec"].get("volumes", []):
                if "secret" in volume:
                    secret = objects.get(object_key("Secret", namespace,
                                                    volume["secret"]["secretName"]))
                    served = secret and base64.b64decode(secret["data"]["tls.crt"]).decode()
            cluster.setdefault("served", {})[key] = served
            print(f"{text} restarted")
        case ["rollout", "status", text]:
            print(f'deployment "{text.partition("/")[2]}" successfully rolled out')
        case _:
            print(f"fake kubectl: unsupported call {argv}", file=sys.stderr)
            return 2, requests
    save()
    return 0, requests


def real_local(real, obj, *args):
    """Runs a real kubectl on the object as a local file: kubectl patch --local ARGS."""
    import subprocess
    import tempfile
    with tempfile.NamedTemporaryFile("w", suffix=".json") as f:
        json.dump(obj, f)
        f.flush()
        return subprocess.run([real, "patch", "--local", f"--filename={f.name}", *args],
                              capture_output=True, text=True)


def fake_main(argv):
    state = pathlib.Path(os.environ["FAKE_KUBE_STATE"])
    status, requests = 2, []
    try:
        status, requests = fake_kubectl(argv, state)
    finally:
        with open(state / "calls.jsonl", "a", encoding="utf-8") as log:
            log.write(json.dumps({"argv": argv, "requests": requests, "status": status}) + "\n")
    return status


# Run as the fake kubectl, the file stops here: every call of the script starts it anew, and what
# follows takes longer to load than the fake takes to run.
if __name__ == "__main__" and sys.argv[1:2] == ["--fake-kubectl"]:
    sys.exit(fake_main(sys.argv[2:]))

import functools  # noqa: E402
import shlex  # noqa: E402
import shutil  # noqa: E402
import subprocess  # noqa: E402
import tempfile  # noqa: E402
import unittest  # noqa: E402

import yaml  # noqa: E402

BASE_NAMESPACE = "lumiagent"
PLACEHOLDER = "registry.example/replace-me"
PUBLISHED = {"bundle-and-secret": {"tls.crt", "tls.key", "ca.crt"}, "bundle": {"ca.crt"}}
CERT_OPTIONS = {"domain", "caExpireHours", "tlsExpireHours"}
RESTRICTED_VOLUMES = {"configMap", "csi", "downwardAPI", "emptyDir", "ephemeral",
                      "persistentVolumeClaim", "projected", "secret"}
# The cluster-scoped CustomResourceDefinition, made from the resource's types: shared by every
# install in a cluster, and outside every kustomization here.
NOT_OURS = {"vadidoda-crd.yaml"}
SCRATCH = pathlib.Path(tempfile.mkdtemp(prefix="kubernetes-examples-"))


# kubectl and kustomize.

def version_tuple(text):
    return tuple(int(n) for n in re.findall(r"\d+", text)[:3])


@functools.cache
def kubectl():
    """(path, None) of a kubectl that can render the examples, or (None, why not)."""
    path = shutil.which("kubectl")
    if not path:
        return None, "kubectl is not on PATH"
    done = subprocess.run([path, "version", "--client", "--output=json"], capture_output=True,
                          text=True, env=dict(os.environ, KUBECONFIG=os.devnull))
    try:
        kustomize = json.loads(done.stdout)["kustomizeVersion"]
    except (ValueError, KeyError):
        return None, f"{path} does not say its kustomize version"
    if version_tuple(kustomize) < (4, 5, 7):
        return None, f"the kustomize of {path} is {kustomize}, older than v4.5.7 (kubectl 1.26)"
    return path, None


def needs_kubectl(test):
    def run(self):
        if not kubectl()[0]:
            self.skipTest(kubectl()[1])
        return test(self)
    return functools.wraps(test)(run)


def kustomize(directory):
    path, why = kubectl()
    assert path, why
    done = subprocess.run([path, "kustomize", str(directory)], capture_output=True, text=True,
                          env=dict(os.environ, KUBECONFIG=os.devnull))
    assert done.returncode == 0, done.stderr
    assert "deprecated" not in done.stderr.lower(), done.stderr
    return [d for d in yaml.safe_load_all(done.stdout) if d]


def read_files(directory):
    """The documents of a kustomization that renames nothing, read from its files: what
    kustomize renders of it, less what it leaves out (local-config)."""
    kustomization = yaml.safe_load((directory / "kustomization.yaml").read_text())
    documents = []
    for name in kustomization["resources"]:
        with open(directory / name, encoding="utf-8") as f:
            documents += [d for d in yaml.safe_load_all(f) if d and d["metadata"].get(
                "annotations", {}).get("config.kubernetes.io/local-config") != "true"]
    return documents


@functools.cache
def readme_overlays():
    """The README's overlays in another namespace with a name prefix, laid out as it says:
    beside the examples. {path: kustomization}"""
    block = readme_block("**Another namespace, another name.**", "yaml")
    where = SCRATCH / "readme"
    (where / "examples").mkdir(parents=True)
    (where / "examples" / "kubernetes").symlink_to(EXAMPLES)
    overlays = {}
    for text in block.split("---\n"):
        path = where / re.match(r"# (\S+)\n", text)[1]
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
        overlays[path.parent] = yaml.safe_load(text)
    return overlays


def overlay_of(form):
    """The README's overlay of form (base or bootstrap as it shows them, dev as the base's with
    dev for base), rendered, and its namespace and prefix."""
    found = {o["resources"][0].rpartition("/")[2]: (d, o) for d, o in readme_overlays().items()}
    if form == "dev":
        directory, overlay = found["base"]
        directory = directory.with_name(directory.name + "-dev")
        overlay = dict(overlay, resources=[overlay["resources"][0].rpartition("/")[0] + "/dev"])
        directory.mkdir(exist_ok=True)
        (directory / "kustomization.yaml").write_text(yaml.safe_dump(overlay))
    else:
        directory, overlay = found[form]
    return kustomize(directory), {"namespace": overlay["namespace"],
                                  "prefix": overlay["namePrefix"]}


class Rendering:
    """What one kustomization renders, and its bootstrap (the first run's RBAC), if any."""

    def __init__(self, label, documents, bootstrap=(), namespace=BASE_NAMESPACE, prefix=""):
        self.label, self.documents, self.bootstrap = label, documents, list(bootstrap)
        self.namespace, self.prefix = namespace, prefix

    def all(self, kind):
        return [d for d in self.documents if d["kind"] == kind]

    def one(self, kind):
        found = self.all(kind)
        assert len(found) == 1, f"{self.label}: expected one {kind}, found {len(found)}"
        return found[0]

    def pods(self):
        """(label, pod spec) of every object that makes pods."""
        for d in self.documents:
            spec = d.get("spec", {})
            if d["kind"] == "CronJob":
                spec = spec["jobTemplate"]["spec"]
            spec = spec.get("template", {}).get("spec") if d["kind"] != "Pod" else spec
            if spec is not None:
                yield f"{d['kind']}/{d['metadata']['name']}", spec

    def container(self, name):
        """(pod, container) of the one container of that name."""
        found = [(pod, c) for _, pod in self.pods() for c in containers(pod) if c["name"] == name]
        assert len(found) == 1, f"{self.label}: expected one container {name}"
        return found[0]

    @property
    def account(self):
        return (self.namespace, self.container("publish")[0]["serviceAccountName"])

    @property
    def dns_name(self):
        """The name the API server checks the webhook's certificate for."""
        service = self.one("ValidatingWebhookConfiguration")["webhooks"][0]["clientConfig"][
            "service"]
        return f"{service['name']}.{service['namespace']}.svc"


@functools.cache
def rendering(label):
    base, bootstrap = EXAMPLES / "base", EXAMPLES / "bootstrap"
    if label == "base":
        if kubectl()[0]:
            return Rendering(label, kustomize(base), kustomize(bootstrap))
        return Rendering(label, read_files(base), read_files(bootstrap))
    if label == "dev":
        return Rendering(label, kustomize(EXAMPLES / "dev"))
    if label == "overlay":
        (documents, names), (bootstrapped, _) = overlay_of("base"), overlay_of("bootstrap")
        return Rendering(label, documents, bootstrapped, **names)
    documents, names = overlay_of("dev")
    return Rendering(label, documents, **names)


# What each rendering is for: the cert job's, and the development form's.
WITH_SECRET = ("base", "overlay")
DEVELOPMENT = ("dev", "overlay of dev")


def require(case, label):
    """Skips the subtest of a rendering that needs kubectl where there is none."""
    if label != "base" and not kubectl()[0]:
        case.skipTest(f"{kubectl()[1]}: the rendering {label} is not checked")


def over(*labels):
    """Runs the test on the rendering of each label, each in a subtest."""
    def decorate(test):
        def run(self):
            for label in labels:
                with self.subTest(rendering=label):
                    require(self, label)
                    test(self, rendering(label))
        return functools.wraps(test)(run)
    return decorate


def containers(pod):
    return pod.get("initContainers", []) + pod.get("containers", [])


def mounts_of(c, volume):
    return [m for m in c.get("volumeMounts", []) if m["name"] == volume]


def container_env(c, namespace):
    """A container's environment as the kubelet makes it: values with $(VAR) expanded, the
    pod's namespace through the downward API."""
    env = {}
    for e in c.get("env", []):
        if "value" in e:
            env[e["name"]] = expand(e["value"], env)
        else:
            assert e["valueFrom"] == {"fieldRef": {"fieldPath": "metadata.namespace"}}, e
            env[e["name"]] = namespace
    return env


def expand(text, env):
    """Kubernetes' $(VAR) expansion: $$ is $, an unknown $(VAR) stays as it is."""
    return re.sub(r"\$\$|\$\(([A-Za-z_]\w*)\)",
                  lambda m: "$" if m[0] == "$$" else env.get(m[1], m[0]), text)


def strings(node, path=()):
    """(path, text) of every string of a document, less labels and label selectors."""
    if isinstance(node, dict):
        for key, value in node.items():
            if key not in ("labels", "matchLabels", "selector"):
                yield from strings(value, path + (key,))
    elif isinstance(node, list):
        for value in node:
            yield from strings(value, path)
    elif isinstance(node, str):
        yield path, node


def restricted_violations(pod):
    """What the restricted Pod Security Standard refuses in a pod spec; empty when it passes."""
    found = [f for f in ("hostNetwork", "hostPID", "hostIPC") if pod.get(f)]
    for volume in pod.get("volumes", []):
        if not set(volume) - {"name"} <= RESTRICTED_VOLUMES:
            found.append(f"volume {volume['name']} is of a kind restricted refuses")
    pod_context = pod.get("securityContext", {})
    for c in containers(pod):
        context = c.get("securityContext", {})

        def effective(key):
            return context.get(key, pod_context.get(key))

        name = c["name"]
        if effective("runAsNonRoot") is not True:
            found.append(f"{name}: runAsNonRoot is not true")
        if effective("runAsUser") == 0:
            found.append(f"{name}: runs as user 0")
        if (effective("seccompProfile") or {}).get("type") not in ("RuntimeDefault", "Localhost"):
            found.append(f"{name}: no seccompProfile RuntimeDefault")
        if context.get("privileged"):
            found.append(f"{name}: privileged")
        if context.get("allowPrivilegeEscalation") is not False:
            found.append(f"{name}: allowPrivilegeEscalation is not false")
        capabilities = context.get("capabilities", {})
        if "ALL" not in capabilities.get("drop", []):
            found.append(f"{name}: capabilities do not drop ALL")
        if set(capabilities.get("add", [])) - {"NET_BIND_SERVICE"}:
            found.append(f"{name}: adds capabilities")
        if any(p.get("hostPort") for p in c.get("ports", [])):
            found.append(f"{name}: hostPort")
    return found


def quantity(text):
    match = re.fullmatch(r"(\d+(?:\.\d+)?)(m|k|M|G|Ki|Mi|Gi)?", str(text))
    assert match, f"unreadable quantity {text!r}"
    scale = {None: 1, "m": 1e-3, "k": 1e3, "M": 1e6, "G": 1e9,
             "Ki": 2**10, "Mi": 2**20, "Gi": 2**30}[match.group(2)]
    return float(match.group(1)) * scale


def duration(text):
    return sum(int(n) * {"h": 3600, "m": 60, "s": 1}[unit]
               for n, unit in re.findall(r"(\d+)([hms])", text))


# name[:port]/path:tag, where the registry is a host name with a dot or localhost.
IMAGE = re.compile(r"(?P<repository>(?:[a-z0-9-]+(?:\.[a-z0-9-]+)+|localhost)(?::\d+)?"
                   r"(?:/[a-z0-9._-]+)+):(?P<tag>\w[\w.-]{0,127})")


def pem_blocks(text):
    return re.findall(r"-----BEGIN CERTIFICATE-----\n.*?\n-----END CERTIFICATE-----\n", text, re.S)


def readme_block(lead, language="sh"):
    """The first ```language block after the README line that starts with lead."""
    text = (EXAMPLES.parent.parent / "README.md").read_text(encoding="utf-8")
    start = next((m.end() for m in re.finditer(r"^" + re.escape(lead) + ".*$", text, re.M)), None)
    assert start is not None, f"no README line starts with {lead!r}"
    match = re.compile(rf"^```{language}\n(.*?)^```$", re.S | re.M).search(text, start)
    assert match, f"no ```{language} block after {lead!r}"
    return match.group(1)


# The verifiers.

def require_tool(case, tool):
    if not shutil.which(tool):
        case.skipTest(f"{tool} is not installed: what this section says of it is not checked")


@functools.cache
def go_verifier():
    """x509_verify.go, built."""
    go = shutil.which("go")
    home = SCRATCH / "go"
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(home),
           "GOCACHE": str(home / "cache"), "GOPATH": str(home / "path"), "GOENV": "off",
           "GO111MODULE": "off", "GOFLAGS": "", "GOTOOLCHAIN": "local", "CGO_ENABLED": "0"}
    out = home / "x509_verify"
    done = subprocess.run([go, "build", "-o", str(out),
                           str(pathlib.Path(__file__).with_name("x509_verify.go"))],
                          env=env, capture_output=True, text=True, cwd=SCRATCH)
    assert done.returncode == 0, done.stderr
    return out


def go_verdicts(cases):
    """crypto/x509's verdict, "ok" or "refused: ...", on each (bundle, leaf, name)."""
    lines = "".join(json.dumps({"bundle": b, "leaf": leaf, "name": n}) + "\n"
                    for b, leaf, n in cases)
    done = subprocess.run([str(go_verifier())], input=lines, capture_output=True, text=True,
                          check=True)
    return done.stdout.splitlines()


class Files(unittest.TestCase):
    """The files themselves, with or without kubectl."""

    def test_every_file_parses_and_every_kustomization_lists_its_files(self):
        paths = [p for p in EXAMPLES.rglob("*.y*ml") if p.name not in NOT_OURS]
        self.assertGreaterEqual(len(paths), 10)
        for path in paths:
            with self.subTest(file=str(path.relative_to(EXAMPLES))):
                with open(path, encoding="utf-8") as f:
                    self.assertTrue([d for d in yaml.safe_load_all(f) if d])
        for kustomization in EXAMPLES.rglob("kustomization.yaml"):
            directory = kustomization.parent
            with self.subTest(kustomization=str(directory.relative_to(EXAMPLES))):
                listed = yaml.safe_load(kustomization.read_text())
                named = set(listed.get("resources", [])) | set(listed.get("configurations", []))
                named |= {p["path"] for p in listed.get("patches", []) if "path" in p}
                here = {p.name for p in directory.glob("*.yaml")} - {"kustomization.yaml"}
                self.assertEqual(here - named, set())

    @needs_kubectl
    def test_the_base_is_its_files(self):
        """Without kubectl the base is read from its files: only as good as this."""
        for directory in ("base", "bootstrap"):
            with self.subTest(directory=directory):
                def canonical(documents):
                    return sorted(json.dumps(d, sort_keys=True) for d in documents)

                self.assertEqual(canonical(kustomize(EXAMPLES / directory)),
                                 canonical(read_files(EXAMPLES / directory)))

    def test_the_publish_image_is_pinned_not_root_and_checks_its_kubectl(self):
        text = (EXAMPLES / "kubectl-shell.Containerfile").read_text(encoding="utf-8")
        for base in re.findall(r"^FROM\s+(\S+)", text, re.MULTILINE):
            match = IMAGE.fullmatch(base)
            self.assertTrue(match, base)
            self.assertNotEqual(match["tag"], "latest")
        (user,) = re.findall(r"^USER\s+(\d+)(?::\d+)?$", text, re.MULTILINE)
        self.assertNotEqual(int(user), 0)
        # The build's check, run with a stand-in for the binary of the build context.
        (check,) = re.findall(r"^RUN ((?:.*\\\n)*.*)$", text, re.MULTILINE)
        self.assertIn("ARG KUBECTL_VERSION", text)
        stub = SCRATCH / "containerfile" / "kubectl"
        stub.parent.mkdir(exist_ok=True)
        cases = [("v1.37.2", "1.37.2", None),
                 ("v1.37.20", "1.37.2", "is not v1.37.2"),
                 ("v1.37.2", "1.36.0", "is not v1.36.0"),
                 ("v1.37.2-dispatcher", "1.37.2", "is not v1.37.2"),
                 ("v1.37.2", "", "give --build-arg KUBECTL_VERSION")]
        for version, argument, refusal in cases:
            with self.subTest(binary=version, argument=argument):
                answer = {"clientVersion": {"gitVersion": version}, "kustomizeVersion": "v5.7.1"}
                stub.write_text("#!/bin/sh\ncat <<'EOF'\n" + json.dumps(answer, indent=2)
                                + "\nEOF\n")
                stub.chmod(0o755)
                done = subprocess.run(["/bin/sh", "-c", check.replace("\\\n", "")],
                                      capture_output=True, text=True,
                                      env={"PATH": f"{stub.parent}:/usr/bin:/bin",
                                           "KUBECTL_VERSION": argument})
                if refusal:
                    self.assertNotEqual(done.returncode, 0)
                    self.assertIn(refusal, done.stderr)
                else:
                    self.assertEqual(done.returncode, 0, done.stderr)


class Renderings(unittest.TestCase):
    """What each rendering holds, checked where it matters."""

    @over("base", "dev", "overlay", "overlay of dev")
    def test_the_namespace_and_the_prefix_reach_everything(self, r):
        # The names of the base: of its objects, and of those its RBAC names (the Secret).
        base = rendering("base").documents + rendering("base").bootstrap
        base_names = {d["metadata"]["name"] for d in base if d["kind"] != "Namespace"}
        base_names |= {n for d in base for rule in d.get("rules", [])
                       for n in rule.get("resourceNames", [])}
        for d in r.documents + r.bootstrap:
            meta = d["metadata"]
            with self.subTest(kind=d["kind"], name=meta["name"]):
                if d["kind"] == "Namespace":
                    self.assertEqual(meta["name"], r.namespace)
                    continue
                self.assertTrue(meta["name"].startswith(r.prefix))
                self.assertEqual(meta.get("namespace"),
                                 None if d["kind"] in CLUSTER_SCOPED else r.namespace)
                for subject in d.get("subjects", []):
                    self.assertEqual(subject["namespace"], r.namespace)
                if r.namespace == BASE_NAMESPACE:
                    continue
                # No name of the base, and no word of its namespace, is left in any string: not
                # a reference, not an argument, not the script.
                for path, text in strings(d):
                    self.assertNotIn(text, base_names, "/".join(path))
                    word = re.search(rf"(?<![\w-]){BASE_NAMESPACE}(?![\w-])", text)
                    self.assertIsNone(word, f"{'/'.join(path)}: {text}")

    @over("base", "dev")
    def test_every_pod_is_restricted_with_requests_limits_and_pinned_images(self, r):
        namespace = r.one("Namespace")["metadata"]
        self.assertEqual(namespace["labels"]["pod-security.kubernetes.io/enforce"], "restricted")
        # One version of each image, in this rendering and the base.
        tags = {}
        for label, pod in list(r.pods()) + list(rendering("base").pods()):
            with self.subTest(pod=label):
                self.assertEqual(restricted_violations(pod), [])
                for c in containers(pod):
                    resources = c["resources"]
                    for resource in ("cpu", "memory"):
                        self.assertLessEqual(quantity(resources["requests"][resource]),
                                             quantity(resources["limits"][resource]))
                    match = IMAGE.fullmatch(c["image"])
                    self.assertTrue(match, c["image"])
                    self.assertNotEqual(match["tag"], "latest")
                    repository = match["repository"]
                    self.assertEqual(repository.rpartition("/")[0], PLACEHOLDER)
                    self.assertEqual(tags.setdefault(repository, match["tag"]), match["tag"])

    def test_the_profile_check_refuses_what_restricted_refuses(self):
        good = {"securityContext": {"runAsNonRoot": True,
                                    "seccompProfile": {"type": "RuntimeDefault"}},
                "containers": [{"name": "c", "securityContext": {
                    "allowPrivilegeEscalation": False, "capabilities": {"drop": ["ALL"]}}}],
                "volumes": [{"name": "v", "emptyDir": {}}]}
        self.assertEqual(restricted_violations(good), [])

        def context(pod):
            return pod["containers"][0]["securityContext"]

        cases = {
            "no seccomp profile": lambda p: p["securityContext"].pop("seccompProfile"),
            "container unconfined": lambda p: context(p).update(
                seccompProfile={"type": "Unconfined"}),
            "root allowed by the container": lambda p: context(p).update(runAsNonRoot=False),
            "escalation not refused": lambda p: context(p).pop("allowPrivilegeEscalation"),
            "capabilities kept": lambda p: context(p).pop("capabilities"),
            "hostPath volume": lambda p: p["volumes"].append({"name": "h", "hostPath": {}}),
            "an init container without a context": lambda p: p.update(
                initContainers=[{"name": "i"}]),
        }
        for name, change in cases.items():
            with self.subTest(case=name):
                pod = copy.deepcopy(good)
                change(pod)
                self.assertNotEqual(restricted_violations(pod), [])

    @over("base", "dev", "overlay", "overlay of dev")
    def test_cert_makes_the_set_for_the_service_the_api_server_calls(self, r):
        configuration = r.one("ValidatingWebhookConfiguration")
        service = r.one("Service")
        called = configuration["webhooks"][0]["clientConfig"]["service"]
        self.assertEqual((called["name"], called["namespace"], called["port"]),
                         (service["metadata"]["name"], service["metadata"]["namespace"],
                          service["spec"]["ports"][0]["port"]))
        pod, cert = r.container("cert")
        env = container_env(cert, r.namespace)
        options = {}
        for arg in cert["args"]:
            match = re.fullmatch(r"--(\w+)=(.*)", expand(arg, env))
            self.assertTrue(match, f"cert argument {arg!r} is not --name=value")
            options[match[1]] = match[2]
        self.assertLessEqual(options.keys(), CERT_OPTIONS)
        self.assertEqual(options["domain"], r.dns_name)
        (mount,) = mounts_of(cert, "certs")
        self.assertEqual(cert["workingDir"], mount["mountPath"])
        self.assertFalse(mount.get("readOnly", False))
        volumes = {v["name"]: v for v in pod["volumes"]}
        self.assertEqual(volumes["certs"]["emptyDir"]["medium"], "Memory")

    @over("base", "overlay")
    def test_the_webhook_validates_the_resource_the_definition_makes(self, r):
        with open(EXAMPLES / "vadidoda-crd.yaml", encoding="utf-8") as f:
            (definition,) = [d for d in yaml.safe_load_all(f) if d]
        self.assertEqual(definition["kind"], "CustomResourceDefinition")
        spec = definition["spec"]
        group, names = spec["group"], spec["names"]
        versions = [v["name"] for v in spec["versions"] if v["served"]]
        for webhook in r.one("ValidatingWebhookConfiguration")["webhooks"]:
            self.assertTrue(webhook["name"].endswith(f".{group}"))
            for rule in webhook["rules"]:
                self.assertEqual(rule["apiGroups"], [group])
                self.assertEqual(rule["resources"], [names["plural"]])
                self.assertLessEqual(set(rule["apiVersions"]), set(versions))
            # The path the webhook server serves names the group, version and kind.
            path = webhook["clientConfig"]["service"]["path"]
            self.assertIn(path, [f"/validate-{group.replace('.', '-')}-{v}-{names['singular']}"
                                 for v in versions])

    @over("base", "dev")
    def test_the_publish_container_sees_only_what_it_publishes(self, r):
        pod, c = r.container("publish")
        shell, path, mode = c["command"]
        (script,) = mounts_of(c, "publish")
        self.assertEqual(path, f"{script['mountPath']}/publish.sh")
        volume = {v["name"]: v for v in pod["volumes"]}["publish"]
        self.assertIn("publish.sh", next(d for d in r.all("ConfigMap") if d["metadata"]["name"]
                                         == volume["configMap"]["name"])["data"])
        # ca.key stays out: every file of the set is mounted alone, and only those published.
        mounts = mounts_of(c, "certs")
        self.assertEqual({m.get("subPath") for m in mounts}, PUBLISHED[mode])
        for m in mounts:
            self.assertEqual(m["mountPath"], f"{c['workingDir']}/{m['subPath']}")
            self.assertTrue(m["readOnly"])
        # The script's temporaries and kubectl's cache need a writable place.
        (tmp,) = mounts_of(c, "tmp")
        self.assertEqual(tmp["mountPath"], "/tmp")
        self.assertEqual(container_env(c, r.namespace)["HOME"], "/tmp")

    @over("base", "overlay")
    def test_the_webhook_stays_available_through_rotations_and_drains(self, r):
        (deployment,) = r.all("Deployment")
        spec = deployment["spec"]
        pod = spec["template"]["spec"]
        labels = spec["template"]["metadata"]["labels"]
        self.assertGreaterEqual(spec["replicas"], 2)
        self.assertEqual(spec["strategy"]["rollingUpdate"]["maxUnavailable"], 0)
        (budget,) = r.all("PodDisruptionBudget")
        self.assertEqual(budget["spec"]["minAvailable"], 1)
        self.assertLessEqual(budget["spec"]["selector"]["matchLabels"].items(), labels.items())
        (spread,) = pod["topologySpreadConstraints"]
        self.assertEqual(spread["topologyKey"], "kubernetes.io/hostname")
        self.assertLessEqual(spread["labelSelector"]["matchLabels"].items(), labels.items())
        service = r.one("Service")["spec"]
        self.assertLessEqual(service["selector"].items(), labels.items())
        (webhook,) = pod["containers"]
        target = service["ports"][0]["targetPort"]
        self.assertIn(target, {p["name"] for p in webhook["ports"]})
        self.assertEqual(webhook["readinessProbe"]["tcpSocket"]["port"], target)
        # Served from the published Secret, refreshed in place: no subPath.
        (mount,) = mounts_of(webhook, "certs")
        self.assertTrue(mount["readOnly"])
        self.assertNotIn("subPath", mount)
        volume = {v["name"]: v for v in pod["volumes"]}["certs"]["secret"]
        self.assertEqual({i["key"] for i in volume["items"]}, {"tls.crt", "tls.key"})
        publish_env = container_env(r.container("publish")[1], r.namespace)
        self.assertEqual(volume["secretName"], publish_env["WEBHOOK_SECRET"])
        self.assertEqual(deployment["metadata"]["name"], publish_env["WEBHOOK_DEPLOYMENT"])

    @over("dev", "overlay of dev")
    def test_the_development_form_is_one_pod_at_a_time_without_the_job(self, r):
        (deployment,) = r.all("Deployment")
        self.assertEqual(deployment["spec"]["replicas"], 1)
        self.assertEqual(deployment["spec"]["strategy"], {"type": "Recreate"})
        for kind in ("CronJob", "PodDisruptionBudget", "Role", "RoleBinding"):
            self.assertEqual(r.all(kind), [], kind)
        (webhook,) = deployment["spec"]["template"]["spec"]["containers"]
        served = {m["subPath"] for m in mounts_of(webhook, "certs")}
        self.assertEqual(served, {"tls.crt", "tls.key"})

    @over("base")
    def test_the_rotation_never_overlaps_itself_and_outlasts_its_rollout(self, r):
        cronjob = r.one("CronJob")["spec"]
        self.assertEqual(cronjob["concurrencyPolicy"], "Forbid")
        self.assertEqual(cronjob["timeZone"], "Etc/UTC")
        job = cronjob["jobTemplate"]["spec"]
        self.assertEqual(job["template"]["spec"]["restartPolicy"], "Never")
        self.assertIn("ttlSecondsAfterFinished", job)
        env = container_env(r.container("publish")[1], r.namespace)
        self.assertEqual(env["RESTART_DEPLOYMENT"], "true")
        self.assertLess(duration(env["ROLLOUT_TIMEOUT"]), job["activeDeadlineSeconds"])

    @over("base", "dev", "overlay", "overlay of dev")
    def test_rbac_is_narrowed_and_only_the_bootstrap_creates(self, r):
        for source, documents in (("rendering", r.documents), ("bootstrap", r.bootstrap)):
            for d in documents:
                rules = d.get("rules", []) if d["kind"] in ("Role", "ClusterRole") else []
                for rule in rules:
                    with self.subTest(source=source, role=d["metadata"]["name"],
                                      verbs=rule["verbs"]):
                        for field in ("apiGroups", "resources", "verbs"):
                            self.assertNotIn("*", rule[field])
                        if "create" in rule["verbs"]:
                            # resourceNames cannot narrow create: such a rule holds nothing else,
                            # and lives in the bootstrap alone.
                            self.assertEqual(source, "bootstrap")
                            self.assertEqual(rule["verbs"], ["create"])
                            self.assertNotIn("resourceNames", rule)
                        else:
                            self.assertTrue(rule.get("resourceNames"))
        self.assertLessEqual({d["kind"] for d in r.bootstrap}, {"Role", "RoleBinding"})

    @over("base", "dev")
    def test_no_rendering_names_what_the_script_writes(self, r):
        for d in r.documents + r.bootstrap:
            with self.subTest(kind=d["kind"], name=d["metadata"]["name"]):
                for webhook in d.get("webhooks", []):
                    self.assertNotIn("caBundle", webhook.get("clientConfig", {}))
                self.assertNotEqual(d["kind"], "Secret")


# The publish script, run.

class Run:
    def __init__(self, done, calls, files, view):
        self.done, self.calls, self.files, self.view = done, calls, files, view

    @property
    def root(self):
        return self.files["ca.crt"]

    def writes(self):
        """The verbs of the calls that changed something, in order."""
        return [" ".join(c["argv"][:2]) if c["argv"][0] == "rollout" else c["argv"][0]
                for c in self.calls if c["status"] == 0
                and c["argv"][0] in ("patch", "create", "replace", "rollout")]


class PublishHarness(unittest.TestCase):
    """Runs the publish script of a rendering as its pod runs it, against the fake kubectl."""

    real_kubectl = None

    @classmethod
    def setUpClass(cls):
        cls.bin = SCRATCH / "bin"
        cls.bin.mkdir(exist_ok=True)
        wrapper = cls.bin / "kubectl"
        wrapper.write_text("#!/bin/sh\nexec "
                           f"{shlex.quote(sys.executable)} {shlex.quote(os.path.abspath(__file__))}"
                           ' --fake-kubectl "$@"\n')
        wrapper.chmod(0o755)

    def install(self, label):
        """A cluster with the rendering applied (and its bootstrap), as the README installs it."""
        self.r = rendering(label)
        self.state = pathlib.Path(tempfile.mkdtemp(dir=SCRATCH))
        self.runs = []
        (self.state / "cluster.json").write_text(json.dumps({"version": 1, "objects": {}}))
        self.apply(self.r.documents + self.r.bootstrap)

    def apply(self, documents):
        """A client-side apply of the documents: the fields they name take their values, every
        other field stays."""
        cluster = self.cluster
        for d in documents:
            meta = d["metadata"]
            key = object_key(d["kind"], meta.get("namespace"), meta["name"])
            cluster["version"] += 1
            cluster["objects"][key] = merge(cluster["objects"].get(key), d)
            cluster["objects"][key]["metadata"]["resourceVersion"] = str(cluster["version"])
        self.cluster = cluster

    def delete_bootstrap(self):
        cluster = self.cluster
        for d in self.r.bootstrap:
            meta = d["metadata"]
            del cluster["objects"][object_key(d["kind"], meta.get("namespace"), meta["name"])]
        self.cluster = cluster

    @property
    def cluster(self):
        return json.loads((self.state / "cluster.json").read_text())

    @cluster.setter
    def cluster(self, value):
        (self.state / "cluster.json").write_text(json.dumps(value))

    def key(self, kind):
        """The key of the rendering's one object of that kind (the Secret: the one its
        Deployment's pods serve)."""
        if kind == "Secret":
            pod = self.r.one("Deployment")["spec"]["template"]["spec"]
            (name,) = [v["secret"]["secretName"] for v in pod["volumes"] if "secret" in v]
            return object_key("Secret", self.r.namespace, name)
        d = self.r.one(kind)
        return object_key(kind, d["metadata"].get("namespace"), d["metadata"]["name"])

    def get(self, kind):
        return self.cluster["objects"].get(self.key(kind))

    def bundle(self):
        configuration = self.get("ValidatingWebhookConfiguration")
        encoded = configuration["webhooks"][0]["clientConfig"].get("caBundle", "")
        return pem_blocks(base64.b64decode(encoded).decode())

    def served(self):
        """What the webhook pods serve since their last restart; None before any."""
        return self.cluster.get("served", {}).get(self.key("Deployment"))

    def run_publish(self, fail=None, interleave=None, env=None, mode=None, drop=()):
        """One run of the pod: cert makes the set in its emptyDir with its own arguments, and the
        publish container runs the script in a directory that holds what it mounts of them."""
        pod, cert = self.r.container("cert")
        _, publish = self.r.container("publish")
        work = pathlib.Path(tempfile.mkdtemp(dir=self.state))
        certs = work / "certs"
        certs.mkdir()
        arguments = [expand(a, container_env(cert, self.r.namespace)) for a in cert["args"]]
        done = subprocess.run([CERT, *arguments], cwd=certs, capture_output=True, text=True,
                              env={"PATH": "/usr/bin:/bin"})
        self.assertEqual(done.returncode, 0, done.stderr)
        files = {p.name: p.read_text() for p in certs.iterdir()}
        self.assertEqual(set(files), {"tls.crt", "tls.key", "ca.crt", "ca.key"})
        for name in drop:
            (certs / name).unlink()
        view = work / "view"
        view.mkdir()
        for m in mounts_of(publish, "certs"):
            relative = os.path.relpath(m["mountPath"], publish["workingDir"])
            source = certs / m.get("subPath", "")
            if source.is_dir():
                shutil.copytree(source, view / relative, dirs_exist_ok=True)
            elif source.exists():
                shutil.copy(source, view / relative)
        seen = sorted(p.name for p in view.iterdir())
        volumes = {v["name"]: v for v in pod["volumes"]}
        script = next(d for d in self.r.all("ConfigMap")
                      if d["metadata"]["name"] == volumes["publish"]["configMap"]["name"])
        (work / "publish.sh").write_text(script["data"]["publish.sh"])
        home = work / "home"
        home.mkdir()
        environment = container_env(publish, self.r.namespace)
        environment.update(env or {})
        environment = {k: v for k, v in environment.items() if v is not None}
        environment.update({"PATH": f"{self.bin}:/usr/bin:/bin", "HOME": str(home),
                            "TMPDIR": str(work), "KUBECONFIG": os.devnull,
                            "FAKE_KUBE_STATE": str(self.state),
                            "FAKE_KUBE_USER": ":".join(self.r.account)})
        if fail:
            environment["FAKE_KUBE_FAIL"] = fail
        if interleave:
            (self.state / "interleave.json").write_text(json.dumps(interleave))
        if self.real_kubectl:
            environment["FAKE_KUBE_REAL"] = self.real_kubectl
        calls_file = self.state / "calls.jsonl"
        calls_file.write_text("")
        shell, _, command_mode = publish["command"]
        done = subprocess.run([shell, str(work / "publish.sh"),
                               command_mode if mode is None else mode],
                              cwd=view, env=environment, capture_output=True, text=True,
                              stdin=subprocess.DEVNULL)
        calls = [json.loads(line) for line in calls_file.read_text().splitlines()]
        # The script's own temporaries are gone, and it saw nothing it does not publish.
        self.assertEqual(sorted(p.name for p in view.iterdir()), seen)
        self.assertNotIn("ca.key", seen)
        run = Run(done, calls, files, seen)
        self.runs.append(run)
        return run

    def assert_ok(self, run):
        self.assertEqual(run.done.returncode, 0, run.done.stderr)

    def assert_refused(self, run, message):
        """The run failed, saying why."""
        self.assertEqual(run.done.returncode, 1, run.done.stdout + run.done.stderr)
        self.assertRegex(" ".join(run.done.stderr.split()), message)

    def assert_published(self, run):
        """The Secret holds the run's three files and nothing else; no key went anywhere but the
        Secret's tls.key, and nothing was applied client-side."""
        secret = self.get("Secret")
        self.assertEqual(secret["type"], "kubernetes.io/tls")
        self.assertEqual({k: base64.b64decode(v).decode() for k, v in secret["data"].items()},
                         {k: run.files[k] for k in PUBLISHED["bundle-and-secret"]})
        self.assertFalse(secret["metadata"].get("annotations"))
        root_key, server_key = (base64.b64encode(run.files[k].encode()).decode()
                                for k in ("ca.key", "tls.key"))
        for call in run.calls:
            self.assertNotEqual(call["argv"][0], "apply")
            for text in call["argv"]:
                self.assertNotIn(run.files["ca.key"].split("\n")[1], text)
                self.assertNotIn(root_key, text)
                self.assertNotIn(server_key, text)
        everything = json.dumps(self.cluster)
        self.assertNotIn(root_key, everything)
        self.assertNotIn("last-applied-configuration", everything)
        self.assertEqual(everything.count(server_key), 1)

    def assert_verdicts(self, cases):
        """(bundle, leaf, expected) judged by crypto/x509 for the rendering's Service."""
        with self.subTest(verifier="crypto/x509"):
            require_tool(self, "go")
            verdicts = go_verdicts([(b, leaf, self.r.dns_name) for b, leaf, _ in cases])
            self.assertEqual([v.partition(":")[0] for v in verdicts],
                             [expected for _, _, expected in cases], verdicts)


class ThroughKubectl:
    """The runs whose outcome hangs on what kubectl does with the script's calls."""

    rotated = WITH_SECRET

    def test_first_run_and_two_rotations(self):
        for label in self.rotated:
            with self.subTest(rendering=label):
                require(self, label)
                self.install(label)
                used = set()
                for number in range(3):
                    run = self.run_publish()
                    self.assert_ok(run)
                    if number == 0:
                        # The bootstrap goes once the first run has made the Secret.
                        self.delete_bootstrap()
                    used |= {tuple(r[:3]) for c in run.calls for r in c["requests"]}
                    roots = [r.root for r in self.runs[::-1][:2]]
                    self.assertEqual(self.bundle(), roots)
                    self.assert_published(run)
                    self.assertEqual(run.writes(), ["patch", "replace" if number else "create",
                                                    "rollout restart", "rollout status"])
                    # The restarted pods serve the new leaf; a pod still serving the previous
                    # one stays trusted until the next rotation, and not after it.
                    self.assertEqual(self.served(), run.files["tls.crt"])
                    bundle = "".join(self.bundle())
                    leaves = [r.files["tls.crt"] for r in self.runs[::-1]]
                    self.assert_verdicts([(bundle, leaf, "ok") for leaf in leaves[:2]]
                                         + [(bundle, leaf, "refused") for leaf in leaves[2:]])
                self.assert_least_privilege(used)

    def assert_least_privilege(self, used):
        """Every verb granted to the publishing account, the bootstrap's included, is one the
        runs used."""
        documents = self.r.documents + self.r.bootstrap
        objects = {object_key(d["kind"], d["metadata"].get("namespace"), d["metadata"]["name"]):
                   d for d in documents}
        for d in documents:
            for rule in d.get("rules", []) if d["kind"] in ("Role", "ClusterRole") else []:
                for verb in rule["verbs"]:
                    for resource in rule["resources"]:
                        for group in rule["apiGroups"]:
                            request = (verb, group, resource, self.r.namespace,
                                       (rule.get("resourceNames") or [None])[0])
                            if permits(objects, self.r.account, request):
                                with self.subTest(role=d["metadata"]["name"], verb=verb):
                                    self.assertIn((verb, group, resource), used)

    def test_foreign_material_is_only_data(self):
        """A bundle or Secret written by someone else: nothing of it runs, only a root the
        bundle already trusts is kept, and the Secret adds no trust of its own."""
        self.install("base")
        trusted = self.run_publish().root
        planted = self.run_publish().root
        hostile = ("$(touch pwned) `touch pwned`\n-----END CERTIFICATE-----\n" + trusted
                   + "'\"; touch pwned\n-----BEGIN CERTIFICATE-----\nunterminated\n")
        cluster = self.cluster
        configuration = cluster["objects"][self.key("ValidatingWebhookConfiguration")]
        configuration["webhooks"][0]["clientConfig"]["caBundle"] = \
            base64.b64encode(hostile.encode()).decode()
        secret = cluster["objects"][self.key("Secret")]
        secret["data"]["ca.crt"] = base64.b64encode(planted.encode()).decode()
        self.cluster = cluster
        run = self.run_publish()
        self.assert_ok(run)
        self.assertEqual(self.bundle(), [run.root, trusted])
        self.assert_published(run)
        self.assertEqual(list(self.state.rglob("pwned")), [])

    def test_a_run_that_loses_a_race_on_the_bundle_changes_nothing(self):
        other = "Y29uZmlndXJlZCBieSBhbm90aGVyIHJ1bg=="
        for first in (True, False):
            with self.subTest(first_run=first):
                self.install("base")
                if not first:
                    self.run_publish()
                before = self.cluster["objects"]
                configuration = copy.deepcopy(before[self.key("ValidatingWebhookConfiguration")])
                configuration["webhooks"][0]["clientConfig"]["caBundle"] = other
                run = self.run_publish(interleave={"before": ["patch"], "objects": {
                    self.key("ValidatingWebhookConfiguration"): configuration}})
                tested = "metadata/resourceVersion" if first else "webhooks/0/clientConfig/caBundle"
                self.assert_refused(run, f"testing value /{tested} failed.*changed since this run "
                                         "read it.*changed nothing")
                self.assertEqual(run.writes(), [])
                self.assertEqual(self.get("Secret"), before.get(self.key("Secret")))
                self.assertEqual(self.get("ValidatingWebhookConfiguration")["webhooks"][0][
                    "clientConfig"]["caBundle"], other)

    def test_the_webhook_patched_is_the_one_named(self):
        self.install("base")
        cluster = self.cluster
        webhooks = cluster["objects"][self.key("ValidatingWebhookConfiguration")]["webhooks"]
        webhooks.insert(0, dict(webhooks[0], name="other.example"))
        self.cluster = cluster
        run = self.run_publish()
        self.assert_refused(run, "testing value /webhooks/0/name failed.*its first webhook is "
                                 "not vvadidoda.corvane.com")
        for webhook in self.get("ValidatingWebhookConfiguration")["webhooks"]:
            self.assertNotIn("caBundle", webhook["clientConfig"])
        self.assertIsNone(self.get("Secret"))


class PublishScript(ThroughKubectl, PublishHarness):
    """Every run, with the fake kubectl alone."""

    def test_development_form_publishes_only_the_bundle(self):
        for label in DEVELOPMENT:
            with self.subTest(rendering=label):
                require(self, label)
                self.install(label)
                used = set()
                for _ in range(3):
                    run = self.run_publish()
                    self.assert_ok(run)
                    self.assertEqual(run.view, ["ca.crt"])
                    self.assertEqual(self.bundle(), [r.root for r in self.runs[::-1][:2]])
                    self.assertEqual(run.writes(), ["patch"])
                    used |= {tuple(r[:3]) for c in run.calls for r in c["requests"]}
                    self.assert_verdicts([("".join(self.bundle()), run.files["tls.crt"], "ok")])
                self.assertEqual({r[2] for r in used}, {"validatingwebhookconfigurations"})
                self.assert_least_privilege(used)

    def test_each_failure_says_why_and_changes_nothing_more(self):
        """Table: (case, earlier good runs, what happens around the run, message, writes)."""
        configuration = "ValidatingWebhookConfiguration"

        def another_run(kind, change, **when):
            """Another run writing the object of that kind, before or after a call."""
            def around(harness):
                written = change(harness, copy.deepcopy(harness.get(kind)))
                return {"interleave": dict(when, objects={harness.key(kind): written})}
            return around

        def new_leaf(harness, secret):
            secret["data"]["tls.crt"] = base64.b64encode(b"another run's").decode()
            return secret

        def a_secret(harness, _):
            kind, namespace, name = harness.key("Secret").split("/")
            return {"apiVersion": "v1", "kind": kind, "type": "kubernetes.io/tls",
                    "metadata": {"name": name, "namespace": namespace},
                    "data": {"tls.crt": "", "tls.key": ""}}

        def older_bundle(harness, configuration):
            configuration["webhooks"][0]["clientConfig"]["caBundle"] = base64.b64encode(
                harness.runs[-1].root.encode()).decode()
            return configuration

        def gone(harness):
            cluster = harness.cluster
            del cluster["objects"][harness.key("Secret")]
            harness.cluster = cluster
            return {}

        stored = "does not hold the root of the certificate stored in the Secret"
        cases = [
            ("another run replaced the Secret", 1,
             another_run("Secret", new_leaf, before=["replace"]),
             "another run replaced the Secret .* since this run read it", ["patch"]),
            ("another run created the Secret", 0,
             another_run("Secret", a_secret, before=["create"]),
             "another run created the Secret .* since this run found none", ["patch"]),
            ("another run changed the bundle after the Secret was stored", 1,
             another_run(configuration, older_bundle, after=["replace"]), stored,
             ["patch", "replace"]),
            ("another run changed the bundle during the rollout", 1,
             another_run(configuration, older_bundle, after=["rollout", "status"]), stored,
             ["patch", "replace", "rollout restart", "rollout status"]),
            ("the Secret is gone and the bootstrap with it", 1, gone,
             "does not exist, and only the bootstrap's Role may create it: apply the bootstrap "
             "again", ["patch"]),
            ("the rollout does not complete", 1, lambda h: {"fail": "rollout status"},
             "did not complete within 5m", ["patch", "replace", "rollout restart"]),
            ("the patch is refused", 1, lambda h: {"fail": "patch"},
             r"\(InternalError\).*the bundle of .* was left as it was", []),
            ("a setting is wrong", 1, lambda h: {"env": {"RESTART_DEPLOYMENT": "yes"}},
             "RESTART_DEPLOYMENT is 'yes'; give true or false", []),
            ("the namespace is not given", 1, lambda h: {"env": {"POD_NAMESPACE": None}},
             "POD_NAMESPACE is ''", []),
        ]
        for case, earlier, around, message, writes in cases:
            with self.subTest(case=case):
                self.install("base")
                for _ in range(earlier):
                    self.assert_ok(self.run_publish())
                if earlier:
                    self.delete_bootstrap()
                served = self.served()
                run = self.run_publish(**around(self))
                self.assert_refused(run, message)
                self.assertEqual(run.writes(), writes)
                # The pods were restarted only onto a Secret that the bundle trusts.
                if "rollout restart" not in writes:
                    self.assertEqual(self.served(), served)

    def test_without_restart_the_webhook_is_left_to_reload(self):
        self.install("base")
        for write in ("create", "replace"):
            run = self.run_publish(env={"RESTART_DEPLOYMENT": "false", "WEBHOOK_DEPLOYMENT": None,
                                        "ROLLOUT_TIMEOUT": None})
            self.assert_ok(run)
            self.assertIn("left to read the new files itself", run.done.stdout)
            self.assertEqual(run.writes(), ["patch", write])
            if write == "create":
                self.delete_bootstrap()
        self.assertIsNone(self.served())

    def test_a_run_that_could_not_store_the_secret_leaves_every_pod_trusted(self):
        self.install("base")
        self.run_publish()
        self.delete_bootstrap()
        served = self.run_publish().root
        run = self.run_publish(fail="replace")
        self.assert_refused(run, r"\(InternalError\).*the Secret .* was not replaced; the bundle "
                                 "trusts the root it holds")
        self.assertEqual(self.bundle(), [run.root, served])
        self.assertEqual(base64.b64decode(self.get("Secret")["data"]["ca.crt"]).decode(), served)
        # The retry keeps the root that the pods still serve, not the newest one.
        run = self.run_publish()
        self.assert_ok(run)
        self.assertEqual(self.bundle(), [run.root, served])
        self.assert_published(run)

    def test_refuses_to_run_without_a_mode_or_a_file(self):
        cases = [("", (), 2, "usage: publish.sh bundle-and-secret | bundle"),
                 ("publish", (), 2, "usage: publish.sh"),
                 ("bundle-and-secret", ("tls.key",), 1, "tls.key is missing or empty"),
                 ("bundle", ("ca.crt",), 1, "ca.crt is missing or empty"),
                 ("bundle-and-secret", ("tls.crt",), 1, "tls.crt is missing or empty")]
        self.install("base")
        for mode, drop, status, message in cases:
            with self.subTest(mode=mode, missing=drop):
                run = self.run_publish(mode=mode, drop=drop)
                self.assertEqual(run.done.returncode, status, run.done.stderr)
                self.assertIn(message, run.done.stderr)
                self.assertEqual(run.calls, [])

    def test_a_second_apply_of_everything_keeps_what_was_published(self):
        self.install("base")
        self.run_publish()
        self.delete_bootstrap()
        self.run_publish()
        before = self.cluster["objects"]
        self.apply(self.r.documents)
        after = self.cluster["objects"]
        for key in before:
            before[key]["metadata"].pop("resourceVersion")
            after[key]["metadata"].pop("resourceVersion")
        self.assertEqual(after, before)
        self.assertEqual(len(self.bundle()), 2)

    def test_what_each_verifier_makes_of_the_bundle(self):
        """The README's claims: crypto/x509 (the API server's) takes both leaves in either order;
        GnuTLS's certtool takes the last root of the one subject name, so one leaf in each
        order; OpenSSL takes the server certificate, which bears the root's subject, for
        self-signed. And the README's check of a running install works."""
        self.install("base")
        old = self.run_publish()
        self.delete_bootstrap()
        new = self.run_publish()
        leaves = {"old": old.files["tls.crt"], "new": new.files["tls.crt"]}
        self.assertEqual(self.bundle(), [new.root, old.root])
        orders = {"new, old": new.root + old.root, "old, new": old.root + new.root}
        self.assert_verdicts([(bundle, leaf, "ok") for bundle in orders.values()
                              for leaf in leaves.values()])
        work = self.state / "verifiers"
        work.mkdir()
        for name, text in list(leaves.items()) + [(f"[{k}]", v) for k, v in orders.items()]:
            (work / f"{name}.pem").write_text(text)
        (work / "root.pem").write_text(new.root)
        for order, accepted in (("new, old", "old"), ("old, new", "new")):
            for leaf in leaves:
                with self.subTest(verifier="certtool", bundle=order, leaf=leaf):
                    require_tool(self, "certtool")
                    done = subprocess.run(
                        ["certtool", "--verify", f"--load-ca-certificate=[{order}].pem",
                         f"--infile={leaf}.pem", f"--verify-hostname={self.r.dns_name}"],
                        cwd=work, capture_output=True, text=True)
                    self.assertIn("Verified. The certificate is trusted." if leaf == accepted
                                  else "The signature in the certificate is invalid",
                                  done.stdout)
        with self.subTest(verifier="openssl"):
            require_tool(self, "openssl")
            done = subprocess.run(["openssl", "verify", "-CAfile", "root.pem", "new.pem"],
                                  cwd=work, capture_output=True, text=True)
            self.assertNotEqual(done.returncode, 0)
            self.assertIn("self-signed certificate", done.stdout + done.stderr)
        with self.subTest(check="the README's, of a running install"):
            require_tool(self, "certtool")
            check = work / "check"
            check.mkdir()
            done = subprocess.run(["/bin/bash", "-euo", "pipefail", "-c",
                                   readme_block("**Checking a running install.**")],
                                  cwd=check, capture_output=True, text=True,
                                  env={"PATH": f"{self.bin}:/usr/bin:/bin",
                                       "FAKE_KUBE_STATE": str(self.state),
                                       "KUBECONFIG": os.devnull, "HOME": str(check)})
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            self.assertIn("Verified. The certificate is trusted.", done.stdout)
            self.assertIn("the bundle holds the Secret's root", done.stdout)


@unittest.skipUnless(kubectl()[0], f"{kubectl()[1]}: the fake kubectl's JSON patches and "
                     "jsonpath output are not checked against a real one")
class PublishScriptWithKubectl(ThroughKubectl, PublishHarness):
    """The same runs, with a real kubectl (no server) applying the JSON patches to the rendered
    configuration and printing the jsonpath output."""

    real_kubectl = kubectl()[0]
    rotated = ("base",)


def merge(live, applied):
    """A client-side apply of a file whose last applied form is the file itself: the fields it
    names take its values, every other field stays. Lists of named items merge by name."""
    if isinstance(live, dict) and isinstance(applied, dict):
        merged = dict(live)
        for key, value in applied.items():
            merged[key] = merge(live.get(key), value)
        return merged
    if (isinstance(live, list) and isinstance(applied, list)
            and all(isinstance(i, dict) and "name" in i for i in live + applied)):
        by_name = {i["name"]: i for i in live}
        return [merge(by_name.get(i["name"]), i) for i in applied]
    return copy.deepcopy(applied)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__.split("\n\n")[1])
    EXAMPLES = pathlib.Path(sys.argv.pop(1)).resolve()
    CERT = str(pathlib.Path(sys.argv.pop(1)).resolve())
    try:
        unittest.main()
    finally:
        shutil.rmtree(SCRATCH, ignore_errors=True)
