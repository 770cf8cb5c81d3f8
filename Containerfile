# The cert image: the installed static binary alone in an empty image. Build it from an
# install tree, which is the build context:
#   make install PREFIX=image-root
#   podman build --file Containerfile --tag cert:0.1.0 image-root
# cert needs no libraries, no shell and no files besides itself. It writes into its working
# directory, where Kubernetes mounts an emptyDir (examples/kubernetes).
FROM scratch
COPY bin/cert /cert
WORKDIR /certs
ENTRYPOINT ["/cert"]
