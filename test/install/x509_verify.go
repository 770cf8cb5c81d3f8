// x509_verify judges server certificates as the Kubernetes API server judges a webhook's: with
// Go's crypto/x509, the roots taken from a caBundle, the name <service>.<namespace>.svc, and
// server authentication. A test-only peer of kubernetes_examples_test.py, built from the
// standard library alone.
//
// Each line of standard input is a JSON object {"bundle": PEM, "leaf": PEM, "name": DNS name};
// each line of standard output is "ok" or "refused: <why>" for it, in the same order.
package main

import (
	"bufio"
	"crypto/x509"
	"encoding/json"
	"encoding/pem"
	"errors"
	"fmt"
	"os"
)

func verify(bundle, leaf, name string) error {
	roots := x509.NewCertPool()
	if !roots.AppendCertsFromPEM([]byte(bundle)) {
		return errors.New("the bundle holds no certificate")
	}
	block, _ := pem.Decode([]byte(leaf))
	if block == nil || block.Type != "CERTIFICATE" {
		return errors.New("the leaf is not a PEM certificate")
	}
	certificate, err := x509.ParseCertificate(block.Bytes)
	if err != nil {
		return err
	}
	_, err = certificate.Verify(x509.VerifyOptions{
		Roots:     roots,
		DNSName:   name,
		KeyUsages: []x509.ExtKeyUsage{x509.ExtKeyUsageServerAuth},
	})
	return err
}

func main() {
	in := bufio.NewScanner(os.Stdin)
	in.Buffer(nil, 1<<24)
	for in.Scan() {
		var c struct{ Bundle, Leaf, Name string }
		err := json.Unmarshal(in.Bytes(), &c)
		if err == nil {
			err = verify(c.Bundle, c.Leaf, c.Name)
		}
		if err != nil {
			fmt.Println("refused:", err)
		} else {
			fmt.Println("ok")
		}
	}
	if err := in.Err(); err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
}
