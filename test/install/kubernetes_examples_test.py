"""Checks the Kubernetes examples: every YAML file parses, and the fields that the README's
walk-through relies on agree with each other (names, domain, shared emptyDir, Secret type,
caBundle patch). Usage: kubernetes_examples_test.py EXAMPLES_DIR"""

import base64
import json
import pathlib
import re
import shlex
import sys
import unittest

import yaml

EXAMPLES = pathlib.Path(sys.argv.pop(1) if len(sys.argv) > 1 else "examples/kubernetes")
CERT_FILES = {"tls.crt", "tls.key", "ca.crt", "ca.key"}


def load(name):
    with open(EXAMPLES / name, encoding="utf-8") as f:
        return [d for d in yaml.safe_load_all(f) if d is not None]


def one(documents, kind):
    found = [d for d in documents if d["kind"] == kind]
    assert len(found) == 1, f"expected one {kind}, found {len(found)}"
    return found[0]


def container(pod, name, init=False):
    items = pod["initContainers" if init else "containers"]
    found = [c for c in items if c["name"] == name]
    assert len(found) == 1, f"expected one container {name}"
    return found[0]


def mount_of(c, volume):
    found = [m for m in c.get("volumeMounts", []) if m["name"] == volume]
    assert len(found) == 1, f"container {c['name']} does not mount {volume}"
    return found[0]


def cert_args(c):
    """The options of a cert container as a dict, the way cert reads --name=value."""
    options = {}
    for arg in c.get("args", []):
        match = re.fullmatch(r"--(\w+)=(.*)", arg)
        assert match, f"cert argument {arg!r} is not --name=value"
        options[match.group(1)] = match.group(2)
    return options


class EveryFileParses(unittest.TestCase):
    def test_documents_have_kind_and_name(self):
        files = sorted(EXAMPLES.glob("*.yaml")) + sorted(EXAMPLES.glob("*.yml"))
        self.assertGreaterEqual(len(files), 3)
        for path in files:
            for document in load(path.name):
                with self.subTest(file=path.name, kind=document.get("kind")):
                    self.assertIn("apiVersion", document)
                    self.assertIn("kind", document)
                    self.assertTrue(document["metadata"]["name"])


class CertContainer:
    """What any pod running cert must hold: it writes into an emptyDir it works in."""

    def check_cert_container(self, pod, service):
        cert = container(pod, "cert", init=True)
        # The image of the Containerfile, by whatever registry and tag.
        self.assertRegex(cert["image"], r"^([^/]+/)*cert:[^/]+$")
        options = cert_args(cert)
        self.assertLessEqual(options.keys(), {"domain", "caExpireHours", "tlsExpireHours"})
        meta = service["metadata"]
        self.assertEqual(options["domain"], f"{meta['name']}.{meta['namespace']}.svc")
        mount = mount_of(cert, "certs")
        self.assertEqual(cert["workingDir"], mount["mountPath"])
        self.assertFalse(mount.get("readOnly", False))
        volumes = {v["name"]: v for v in pod["volumes"]}
        self.assertIn("emptyDir", volumes["certs"])
        # The image runs as the pod's non-root user; an emptyDir is writable by it.
        self.assertTrue(pod["securityContext"]["runAsNonRoot"])
        return cert


class InitContainerExample(unittest.TestCase, CertContainer):
    def setUp(self):
        documents = load("webhook-deployment.yaml")
        self.service = one(documents, "Service")
        self.deployment = one(documents, "Deployment")
        self.pod = self.deployment["spec"]["template"]["spec"]

    def test_init_container_writes_the_set_for_the_service(self):
        self.check_cert_container(self.pod, self.service)
        self.assertEqual(self.deployment["metadata"]["namespace"],
                         self.service["metadata"]["namespace"])

    def test_webhook_serves_from_the_same_volume(self):
        webhook = container(self.pod, "webhook")
        mount = mount_of(webhook, "certs")
        self.assertTrue(mount["readOnly"])
        self.assertEqual(mount["mountPath"], "/tmp/k8s-webhook-server/serving-certs")

    def test_service_reaches_the_webhook_port(self):
        labels = self.deployment["spec"]["template"]["metadata"]["labels"]
        self.assertLessEqual(self.service["spec"]["selector"].items(), labels.items())
        target = self.service["spec"]["ports"][0]["targetPort"]
        ports = {p["name"] for p in container(self.pod, "webhook")["ports"]}
        self.assertIn(target, ports)


class JobExample(unittest.TestCase, CertContainer):
    def setUp(self):
        self.documents = load("cert-job.yaml")
        self.service = one(load("webhook-deployment.yaml"), "Service")
        self.configuration = one(load("webhook-configuration.yaml"),
                                 "ValidatingWebhookConfiguration")
        self.job = one(self.documents, "Job")
        self.pod = self.job["spec"]["template"]["spec"]
        self.publish = container(self.pod, "publish")
        self.script = self.publish["args"][0]
        # One list of words per shell line, continuations joined.
        lines = self.script.replace("\\\n", " ").splitlines()
        self.commands = [shlex.split(line) for line in lines if line.strip()]

    def command(self, *words):
        found = [c for c in self.commands if all(w in c for w in words)]
        self.assertEqual(len(found), 1, f"expected one command with {words}")
        return found[0]

    def option(self, command, name):
        values = [w.split("=", 1)[1] for w in command if w.startswith(f"--{name}=")]
        self.assertTrue(values, f"{command[:3]} has no --{name}=")
        return values

    def test_runs_once_with_the_shared_volume(self):
        self.assertEqual(self.pod["restartPolicy"], "Never")
        cert = self.check_cert_container(self.pod, self.service)
        deployment = one(load("webhook-deployment.yaml"), "Deployment")
        self.assertEqual(cert["image"],
                         container(deployment["spec"]["template"]["spec"], "cert", True)["image"])
        self.assertEqual(self.publish["workingDir"], mount_of(self.publish, "certs")["mountPath"])

    def test_secret_is_tls_typed_and_holds_the_four_files(self):
        create = self.command("create", "secret")
        self.assertEqual(self.option(create, "type"), ["kubernetes.io/tls"])
        self.assertEqual(set(self.option(create, "from-file")), CERT_FILES)
        secret = create[create.index("secret") + 2]
        self.assertEqual(secret, "lumiagent-webhook-tls")
        self.assertEqual(self.option(create, "namespace"), [self.service["metadata"]["namespace"]])
        # Written out and applied rather than created, so a second run replaces the Secret.
        self.assertEqual(self.option(create, "dry-run"), ["client"])
        self.assertEqual(self.option(create, "output"), ["yaml"])
        self.assertEqual(create[-1], "|")
        following = self.commands[self.commands.index(create) + 1]
        self.assertEqual(following, ["kubectl", "apply", "--filename=-"])
        role = one(self.documents, "Role")
        named = [r for r in role["rules"] if r.get("resourceNames")]
        self.assertEqual(named[0]["resourceNames"], [secret])

    def test_ca_bundle_patch_lands_in_the_webhook_configuration(self):
        patch_command = self.command("patch", "validatingwebhookconfiguration")
        name = patch_command[patch_command.index("validatingwebhookconfiguration") + 1]
        self.assertEqual(name, self.configuration["metadata"]["name"])
        cluster_role = one(self.documents, "ClusterRole")
        self.assertEqual(cluster_role["rules"][0]["resourceNames"], [name])
        self.assertIn("patch", cluster_role["rules"][0]["verbs"])
        self.assertIn("ca=$(base64 -w0 ca.crt)", self.script)
        sample = base64.b64encode(b"-----BEGIN CERTIFICATE-----\n").decode()
        self.assertEqual(self.option(patch_command, "type"), ["json"])
        (patch,) = self.option(patch_command, "patch")
        operations = json.loads(patch.replace("$ca", sample))
        self.assertEqual(len(operations), 1)
        operation = operations[0]
        # "add" sets the member whether or not the stored object has one yet.
        self.assertEqual(operation["op"], "add")
        self.assertEqual(operation["value"], sample)
        target = self.configuration
        *parents, last = operation["path"].strip("/").split("/")
        for part in parents:
            target = target[int(part)] if isinstance(target, list) else target[part]
        self.assertEqual(last, "caBundle")
        self.assertIn("service", target)

    def test_service_account_is_bound_to_both_roles(self):
        account = one(self.documents, "ServiceAccount")["metadata"]
        self.assertEqual(self.pod["serviceAccountName"], account["name"])
        for kind, role_kind in (("RoleBinding", "Role"), ("ClusterRoleBinding", "ClusterRole")):
            binding = one(self.documents, kind)
            self.assertEqual(binding["roleRef"]["kind"], role_kind)
            self.assertEqual(binding["roleRef"]["name"],
                             one(self.documents, role_kind)["metadata"]["name"])
            self.assertEqual(binding["subjects"],
                             [{"kind": "ServiceAccount", "name": account["name"],
                               "namespace": account["namespace"]}])


class WebhookConfigurationExample(unittest.TestCase):
    def test_calls_the_service(self):
        configuration = one(load("webhook-configuration.yaml"), "ValidatingWebhookConfiguration")
        service = one(load("webhook-deployment.yaml"), "Service")
        client = configuration["webhooks"][0]["clientConfig"]
        self.assertEqual(client["service"]["name"], service["metadata"]["name"])
        self.assertEqual(client["service"]["namespace"], service["metadata"]["namespace"])
        self.assertEqual(client["service"]["port"], service["spec"]["ports"][0]["port"])
        self.assertIn("caBundle", client)


if __name__ == "__main__":
    unittest.main()
