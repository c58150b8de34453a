// Validates in-toto statements with in-toto's own Go library (Debian's
// golang-github-in-toto-attestation-dev): each file's Statement, its
// subjects' and resolved dependencies' descriptors (digests of the right
// length in hex), and a SLSA provenance v1 predicate whole. Prints one line
// for each file refused and exits 1 if any was.
//
//	go run statement.go FILE...
package main

import (
	"fmt"
	"os"

	attestation "github.com/in-toto/attestation/go/v1"
	provenance "github.com/in-toto/attestation/go/predicates/provenance/v1"
	"google.golang.org/protobuf/encoding/protojson"
)

const provenanceType = "https://slsa.dev/provenance/v1"

func refuses(name string) error {
	data, err := os.ReadFile(name)
	if err != nil {
		return err
	}
	var statement attestation.Statement
	if err := protojson.Unmarshal(data, &statement); err != nil {
		return err
	}
	if err := statement.Validate(); err != nil {
		return err
	}
	if statement.GetPredicateType() != provenanceType {
		return nil
	}
	predicate, err := protojson.Marshal(statement.GetPredicate())
	if err != nil {
		return err
	}
	var build provenance.Provenance
	if err := protojson.Unmarshal(predicate, &build); err != nil {
		return err
	}
	return build.Validate()
}

func main() {
	status := 0
	for _, name := range os.Args[1:] {
		if err := refuses(name); err != nil {
			fmt.Printf("%s: %v\n", name, err)
			status = 1
		}
	}
	os.Exit(status)
}
