"""The bill of materials beside each package: valid CycloneDX, by the
schema of the version it declares, and true to the package and to the link
map of the program in it."""

import copy
import datetime
import hashlib
import json
import os
import re

from cyclonedx.schema import SchemaVersion
from cyclonedx.validation.json import JsonStrictValidator
from license_expression import get_spdx_licensing
from packageurl import PackageURL

from archives import ar_members, tar_members, zip_members
from package_common import MADE, expect, fault, linked, owners, packages, run


def program_hash(opts, package, tmp):
    """The SHA-256 of the program in a package, as the package's own
    tools read it."""
    if package.endswith(".rpm"):
        digests = run(opts.rpm, "-qp", "--qf", "%{FILEDIGESTALGO}\n[%{FILENAMES} %{FILEDIGESTS}\n]",
                      package, text=True).stdout.split("\n")
        expect("the RPM's digest algorithm (8, SHA-256)", digests[0], "8")
        return dict(line.split(" ", 1) for line in digests[1:] if line).get("/usr/bin/tarrion")
    if package.endswith(".msi"):
        run(opts.msiextract, "-C", os.path.join(tmp, "msi"), package)
        found = [os.path.join(d, f) for d, _, files in os.walk(os.path.join(tmp, "msi"))
                 for f in files if f == "tarrion.exe"]
        with open(found[0], "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()
    with open(package, "rb") as f:
        data = f.read()
    if package.endswith(".deb"):
        data = next(body for name, _, body in ar_members(data) if name.startswith("data.tar"))
    members = zip_members(data) if package.endswith(".zip") else tar_members(data)
    # A file, not the folder that a .deb's documents are in.
    programs = [body for name, _, body in members
                if body and re.search(r"(^|/)tarrion(\.exe)?$", name)]
    expect(f"programs in {os.path.basename(package)}", len(programs), 1)
    return hashlib.sha256(programs[0]).hexdigest() if programs else None


def stated_licence(name):
    """The licence of every file of a package, where its copyright file is
    machine-readable and says it."""
    with open(f"/usr/share/doc/{name}/copyright") as f:
        text = f.read()
    m = re.search(r"^Files: \*\n(?:.+\n)*?License: (.+)$", text, re.M)
    return m[1] if text.startswith("Format: ") and m else None


def linked_in(document):
    """{package: files} of the components that name files linked in."""
    return {c["name"]: {f["name"] for f in c["components"]} for c in document["components"]
            if "components" in c}


def check_document(opts, package, document, wanted, tmp):
    error = JsonStrictValidator(SchemaVersion.from_version(document["specVersion"])).validate_str(
        json.dumps(document))
    if error is not None:
        fault(f"{os.path.basename(package)}.cdx.json is not CycloneDX "
              f"{document['specVersion']}: {error}")
    print(f"{os.path.basename(package)}.cdx.json: "
          f"CycloneDX {document['specVersion']}'s strict schema "
          f"finds {error or 'no error'}")
    subject = document["metadata"]["component"]
    expect("the subject", {k: subject.get(k) for k in ("type", "name", "version", "licenses")},
           {"type": "application", "name": "tarrion", "version": opts.version,
            "licenses": [{"expression": "MIT"}]})
    expect("the program's SHA-256", subject["hashes"],
           [{"alg": "SHA-256", "content": program_hash(opts, package, tmp)}])
    expect("the time", document["metadata"]["timestamp"], opts.time)
    # Every file that the link took from others, in the component of the
    # Debian package that gave it, and no other.
    expect("the packages and files linked in", linked_in(document), wanted)
    refs = []
    # The package, of its architecture, that installed each component's first file.
    owner = owners(c["components"][0]["name"] for c in document["components"] if "components" in c)
    for c in document["components"]:
        refs.append(c["bom-ref"])
        purl = PackageURL.from_string(c["purl"])
        expect(f"{c['name']}'s package URL", (purl.type, purl.namespace, purl.name, purl.version),
               ("deb", "debian", c["name"], c.get("version")))
        expect(f"{c['name']}'s bom-ref", c["bom-ref"], c["purl"])
        if "components" not in c:  # the .deb's run-time need
            depends = run("dpkg-deb", "--field", package, "Depends", text=True).stdout.strip()
            expect("the run-time need", (c["name"], c["scope"], c["properties"]),
                   (depends.split()[0], "required", [{"name": "Depends", "value": depends}]))
            continue
        shown = run("dpkg-query", "--show", "--showformat=${Version} ${Architecture}",
                    owner[c["components"][0]["name"]], text=True).stdout.split()
        expect(f"{c['name']}'s version and architecture",
               [c["version"], purl.qualifiers["arch"]], shown)
        licence = stated_licence(c["name"])
        expect(f"{c['name']}'s licence", c.get("licenses"), licence and [{"expression": licence}])
        if licence and get_spdx_licensing().validate(licence).errors:
            fault(f"{c['name']}'s licence {licence!r} is no SPDX expression")
    wanted_needs = 1 if package.endswith(".deb") else 0
    expect("components without linked files",
           sum("components" not in c for c in document["components"]), wanted_needs)
    expect("the dependencies", document["dependencies"], [{"ref": "tarrion", "dependsOn": refs}])


def check_sbom(opts, tmp):
    """Each package that the build makes, and its document."""
    released = datetime.datetime.fromtimestamp(opts.epoch, datetime.timezone.utc)
    opts.time = released.strftime("%Y-%m-%dT%H:%M:%SZ")
    serials, documents = set(), 0
    for generator_map in opts.generator:
        generator, link_map = generator_map.split("=", 1)
        made = packages(opts, generator)
        wanted = linked(opts.build, link_map)
        for ending, package in sorted(made.items()):
            if ending.endswith(".cdx.json"):
                continue
            if ending + ".cdx.json" not in MADE[generator]:
                continue
            if ending + ".cdx.json" not in made:
                fault(f"no {os.path.basename(package)}.cdx.json beside it")
                continue
            with open(made[ending + ".cdx.json"]) as f:
                document = json.load(f)
            serials.add(document["serialNumber"])
            documents += 1
            check_document(opts, package, document, wanted, tmp)
    expect("distinct serial numbers", len(serials), documents)
    # The check sees a component taken out.
    taken = copy.deepcopy(document)
    gone = taken["components"].pop(0)
    if linked_in(taken) == wanted:
        fault(f"a document without {gone['name']} passed")
    else:
        print(f"without {gone['name']}, the document fails the check, as it must")
