# The image of the publish step (cert-job.yaml, dev/webhook-deployment.yaml): the shell,
# coreutils and awk of Debian 12, which the publish script uses and the tests run it with, and
# a kubectl release binary that the build context holds. Pick kubectl within one minor version
# of the cluster, and tag the image with its version:
#   podman build --file examples/kubernetes/kubectl-shell.Containerfile \
#     --tag registry.example/replace-me/kubectl-shell:1.37.2 <directory holding kubectl>
FROM docker.io/library/debian:12.11-slim
COPY --chmod=0755 kubectl /usr/local/bin/kubectl
# Fails the build on a binary that cannot run here (another architecture, a truncated file).
RUN ["/usr/local/bin/kubectl", "version", "--client"]
USER 65532:65532
