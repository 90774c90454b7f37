#!/usr/bin/env python3
"""What deployment tools read, held to the installers' exit-code table
(packaging/exit_codes.tsv) and to the built installers:
  deployment_test.py exit_codes <source-dir> <build-dir>
      the NSIS scripts' EXIT_ definitions (generated), the names they use,
      docs/installers.md's table and docs/deploying.md's table
  deployment_test.py switches <source-dir> <build-dir>
      the switches of docs/installers.md's table: those the setup accepts
      and names in its refusal, but for the ones only NSIS and the setup's
      elevated copy pass
  deployment_test.py winget_manifest <source-dir> <build-dir>
      the winget manifest that --target package wrote: YAML of schema 1.28.0
      with no field beyond it, its version one that winget orders by the
      build number too, each installer's Apps & features version mapped to
      it, each installer's hash and name the built file's, the MSI's codes
      read from the MSI, the setup's return codes the table's
  deployment_test.py version_order
      winget's order of versions (winget_compare) on the cases that
      matter here: two builds of one version, as the display version
      spells them and as the manifest does
"""
import hashlib
import os
import re
import subprocess
import sys
import urllib.parse

import yaml

RESPONSES = {
    "packageInUse", "packageInUseByApplication", "installInProgress", "fileInUse",
    "missingDependency", "diskFull", "insufficientMemory", "invalidParameter", "noNetwork",
    "contactSupport", "rebootRequiredToFinish", "rebootRequiredForInstall", "rebootInitiated",
    "cancelledByUser", "alreadyInstalled", "downgrade", "blockedByPolicy", "systemNotSupported",
    "custom"}
INTUNE_TYPES = {"success", "softReboot", "hardReboot", "retry", "failed"}

# Fields of manifest schema 1.28.0, as far as these manifests may use them:
# a field outside these is either beyond the schema or not meant here.
COMMON = {"PackageIdentifier", "PackageVersion", "ManifestType", "ManifestVersion"}
VERSION_FIELDS = COMMON | {"DefaultLocale"}
LOCALE_FIELDS = COMMON | {"PackageLocale", "Publisher", "PackageName", "License", "ShortDescription",
                          "Description", "PublisherUrl", "PackageUrl", "Moniker", "Tags"}
INSTALLER_FIELDS = {"InstallerType", "Scope", "InstallModes", "InstallerSwitches", "ExpectedReturnCodes",
                    "UpgradeBehavior", "Protocols", "ProductCode", "AppsAndFeaturesEntries",
                    "ElevationRequirement", "InstallerSuccessCodes", "MinimumOSVersion"}
INSTALLER_MANIFEST_FIELDS = COMMON | INSTALLER_FIELDS | {"Installers"}
ENTRY_FIELDS = INSTALLER_FIELDS | {"Architecture", "InstallerUrl", "InstallerSha256"}
SWITCH_FIELDS = {"Silent", "SilentWithProgress", "Interactive", "InstallLocation", "Log", "Upgrade",
                 "Custom", "Repair"}
RETURN_CODE_FIELDS = {"InstallerReturnCode", "ReturnResponse", "ReturnResponseUrl"}
APPS_AND_FEATURES_FIELDS = {"DisplayName", "Publisher", "DisplayVersion", "ProductCode", "UpgradeCode",
                            "InstallerType"}

failures = []


def winget_version_parts(version):
    """The parts winget compares a version by: those between the dots, each
    the number it begins with (0 for none) and the text after it."""
    parts = []
    for part in version.strip().split("."):
        digits = re.match(r"[0-9]*", part).group(0)
        parts.append((int(digits) if digits else 0, part[len(digits):]))
    return parts


def winget_compare(first, second):
    """-1, 0 or 1 as winget orders two versions: part by part, a missing
    part counting as 0 (1.0 is 1.0.0.0); by number, then by the text after
    it, a part without text above one with (1.0 above 1.0-beta), texts
    compared without regard to case."""
    first_parts, second_parts = winget_version_parts(first), winget_version_parts(second)
    length = max(len(first_parts), len(second_parts))
    for index in range(length):
        one = first_parts[index] if index < len(first_parts) else (0, "")
        other = second_parts[index] if index < len(second_parts) else (0, "")
        if one[0] != other[0]:
            return -1 if one[0] < other[0] else 1
        if (one[1] == "") != (other[1] == ""):
            return 1 if one[1] == "" else -1
        one_text, other_text = one[1].casefold(), other[1].casefold()
        if one_text != other_text:
            return -1 if one_text < other_text else 1
    return 0


def winget_orders_below(lower, higher):
    return winget_compare(lower, higher) < 0


# (lower, higher) as winget orders them, and a note where that is a trap.
VERSION_ORDER_CASES = [
    # The display version's form: the build number is text after "9", so
    # the newer build sorts below the older one.
    ("2.0.9+100", "2.0.9+99", "a.b.c+build compares the build as text"),
    # The manifest's form orders the builds by number.
    ("2.0.9.99", "2.0.9.100", ""),
    ("2.0.9.208", "2.0.9.209", ""),
    ("2.0.9.209", "2.0.10.0", ""),
    ("2.0.9.209", "2.1.0.1", ""),
    ("1.0-beta", "1.0", "a part without text is above one with"),
    ("1.0.0.0", "1.0.0.1", ""),
]
VERSION_EQUAL_CASES = [("1.0", "1.0.0.0"), ("2.0.9.209", "2.0.9.209"), ("1.0-Beta", "1.0-beta")]


def version_order():
    for lower, higher, note in VERSION_ORDER_CASES:
        check(winget_orders_below(lower, higher) and not winget_orders_below(higher, lower),
              f"winget's order: {lower} is not below {higher} ({note or 'numbers'})")
    for first, second in VERSION_EQUAL_CASES:
        check(winget_compare(first, second) == 0,
              f"winget's order: {first} and {second} are not the same version")
    print(f"checked {len(VERSION_ORDER_CASES)} version orders and {len(VERSION_EQUAL_CASES)} equalities")


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def exit_code_table(source_dir):
    table = {}
    path = os.path.join(source_dir, "packaging", "exit_codes.tsv")
    with open(path, encoding="utf-8") as table_file:
        for line in table_file:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            code, name, winget, intune, meaning = line.split("\t")
            table[int(code)] = {"name": name, "winget": winget, "intune": intune, "meaning": meaning}
    return table


def markdown_table(path, header):
    """The rows, as lists of cells, of the table under the header line."""
    with open(path, encoding="utf-8") as document:
        lines = document.read().splitlines()
    if header not in lines:
        failures.append(f"{path}: no table headed {header}")
        return []
    rows = []
    for line in lines[lines.index(header) + 2:]:
        if not line.startswith("|"):
            break
        rows.append([cell.strip() for cell in line.strip().strip("|").split("|")])
    return rows


def cmake_cache(build_dir, name):
    with open(os.path.join(build_dir, "CMakeCache.txt"), encoding="utf-8") as cache:
        for line in cache:
            match = re.match(rf"{name}:[A-Z]+=(.*)$", line.rstrip("\n"))
            if match:
                return match.group(1)
    raise SystemExit(f"{name} is not in {build_dir}/CMakeCache.txt")


def exit_codes(source_dir, build_dir):
    table = exit_code_table(source_dir)
    check(0 in table and table[0]["winget"] == "-" and table[0]["intune"] == "success",
          "code 0 is not success without a winget response")
    for code, row in table.items():
        if code != 0:
            check(row["winget"] in RESPONSES, f"code {code}: {row['winget']} is no winget ReturnResponse")
        check(row["intune"] in INTUNE_TYPES, f"code {code}: {row['intune']} is no Intune return-code type")
    names = {row["name"] for row in table.values()}
    check(len(names) == len(table), "two codes have the same name")

    # The scripts: definitions only from the generated file, which holds the
    # table; every code a script uses is one of the table's.
    generated = {}
    with open(os.path.join(build_dir, "packaging", "exit_codes.nsh"), encoding="utf-8") as definitions:
        for line in definitions:
            match = re.match(r"!define EXIT_(\w+) (\d+)$", line.strip())
            if match:
                generated[int(match.group(2))] = match.group(1)
    check(generated == {code: row["name"] for code, row in table.items()},
          f"exit_codes.nsh defines {generated}, not the table's codes")
    for script in ("NSIS.template.in", "uninstall_launcher.nsi"):
        with open(os.path.join(source_dir, "packaging", script), encoding="utf-8") as script_file:
            text = script_file.read()
        defined = set(re.findall(r"!define EXIT_(\w+)", text)) - {"START_TUNORA_FLAG"}
        check(not defined, f"{script} defines exit codes of its own: {sorted(defined)}")
        used = set(re.findall(r"\$\{EXIT_(\w+)\}", text)) - {"START_TUNORA_FLAG"}
        check(used <= names, f"{script} uses exit codes that the table has not: {sorted(used - names)}")
        check(re.search(r"SetErrorLevel [0-9]", text) is None, f"{script} sets a numeric exit code")

    installers = os.path.join(source_dir, "docs", "installers.md")
    installers_rows = markdown_table(installers, "| Exit code | Setup and uninstaller |")
    check({int(row[0]): row[1] for row in installers_rows} == {code: row["meaning"] for code, row in table.items()},
          "docs/installers.md's exit codes are not the table's:\n  " +
          "\n  ".join(" | ".join(row) for row in installers_rows))

    guide = os.path.join(source_dir, "docs", "deploying.md")
    guide_rows = markdown_table(guide, "| Exit code | Name | winget | Intune | Meaning | What the administrator does |")
    check({int(row[0]): (row[1], row[2], row[3], row[4]) for row in guide_rows} ==
          {code: (f"`EXIT_{row['name']}`", "—" if row["winget"] == "-" else f"`{row['winget']}`",
                  row["intune"], row["meaning"]) for code, row in table.items()},
          "docs/deploying.md's exit codes are not the table's:\n  " +
          "\n  ".join(" | ".join(row) for row in guide_rows))
    check(all(len(row) == 6 and row[5] for row in guide_rows),
          "docs/deploying.md: a code without what the administrator does")


def switches(source_dir, build_dir):
    with open(os.path.join(source_dir, "packaging", "installer_support", "setup_switches.cpp"),
              encoding="utf-8") as source:
        code = source.read()
    # /NCRC is NSIS's own, /Elevated the one the setup gives its elevated copy.
    internal = {"/NCRC", "/Elevated"}
    flags = set()
    for array in ("kNsisFlags", "kFlags"):
        match = re.search(rf"{array}\[\] = \{{([^}}]*)\}}", code)
        if check(match is not None, f"setup_switches.cpp: no {array}"):
            flags |= set(re.findall(r'L"(/[^"]+)"', match.group(1)))
    accepted = flags - internal | {"/D=", "/LOG="}
    named = re.search(r'kKnownSwitches\[\] =\s*L"([^"]*)"', code)
    check(named is not None, "setup_switches.cpp: no kKnownSwitches")
    named = set(re.findall(r"/\w+=?", named.group(1) if named else ""))
    check(named == accepted, f"the setup names {sorted(named)} in its refusal but accepts {sorted(accepted)}")
    rows = markdown_table(os.path.join(source_dir, "docs", "installers.md"), "| Setup and uninstaller switches | |")
    documented = {re.sub(r"<[^>]*>", "", name) for row in rows for name in re.findall(r"`([^`]+)`", row[0])}
    check(documented == accepted,
          f"docs/installers.md's switches {sorted(documented)} are not those the setup accepts {sorted(accepted)}")


def load_manifest(folder, name):
    path = os.path.join(folder, name)
    with open(path, encoding="utf-8") as manifest_file:
        manifest = yaml.safe_load(manifest_file)
    check(isinstance(manifest, dict), f"{name} is not a YAML mapping")
    return manifest


def only_fields(what, mapping, allowed):
    check(isinstance(mapping, dict), f"{what} is not a mapping")
    extra = set(mapping) - allowed
    check(not extra, f"{what}: fields beyond the schema: {sorted(extra)}")


def msi_properties(msi):
    output = subprocess.run(["msiinfo", "export", msi, "Property"], check=True, capture_output=True,
                            text=True).stdout
    return dict(line.split("\t", 1) for line in output.splitlines()[3:] if "\t" in line)


def sha256_of(path):
    with open(path, "rb") as built:
        return hashlib.sha256(built.read()).hexdigest()


def winget_manifest(source_dir, build_dir):
    table = exit_code_table(source_dir)
    folder = os.path.join(build_dir, "winget")
    identifier = "Tunora.Tunora"
    version = load_manifest(folder, f"{identifier}.yaml")
    installer = load_manifest(folder, f"{identifier}.installer.yaml")
    locale = load_manifest(folder, f"{identifier}.locale.en-US.yaml")
    with open(os.path.join(build_dir, "CPackConfig.cmake"), encoding="utf-8") as config:
        cpack_config = config.read()
    display_version = re.search(r'set\(CPACK_PACKAGE_VERSION "([^"]+)"\)', cpack_config).group(1)
    package_name = re.search(r'set\(CPACK_PACKAGE_FILE_NAME "([^"]+)"\)', cpack_config).group(1)
    package_version = re.search(r'set\(CPACK_TUNORA_MSI_VERSION "([^"]+)"\)', cpack_config).group(1)
    # Four numbers, the build last: the next build orders above this one,
    # which its display version (a.b.c+build) would not.
    check(re.fullmatch(r"[0-9]+(\.[0-9]+){3}", package_version) is not None,
          f"package version {package_version} is not four numbers")
    major, minor, patch, build = package_version.split(".")
    next_build = f"{major}.{minor}.{patch}.{int(build) + 1}"
    check(winget_orders_below(package_version, next_build),
          f"winget orders {package_version} not below the next build {next_build}")
    # A version set without a build number is shown without one.
    shown = {f"{major}.{minor}.{patch}+{build}"} | ({f"{major}.{minor}.{patch}"} if build == "0" else set())
    check(display_version in shown, f"display version {display_version} is not {package_version}'s")
    check(re.fullmatch(r"[^.\s]+(\.[^.\s]+){1,7}", identifier) is not None, "identifier of 2 to 8 parts")

    for manifest, manifest_type, fields in ((version, "version", VERSION_FIELDS),
                                            (installer, "installer", INSTALLER_MANIFEST_FIELDS),
                                            (locale, "defaultLocale", LOCALE_FIELDS)):
        only_fields(manifest_type, manifest, fields)
        check(manifest.get("PackageIdentifier") == identifier, f"{manifest_type}: PackageIdentifier")
        check(str(manifest.get("PackageVersion")) == package_version,
              f"{manifest_type}: PackageVersion {manifest.get('PackageVersion')}, expected {package_version}")
        check(manifest.get("ManifestType") == manifest_type, f"{manifest_type}: ManifestType")
        check(manifest.get("ManifestVersion") == "1.28.0", f"{manifest_type}: ManifestVersion")
    check(version.get("DefaultLocale") == locale.get("PackageLocale") == "en-US", "the default locale")
    for field in ("Publisher", "PackageName", "License", "ShortDescription"):
        check(isinstance(locale.get(field), str) and locale[field], f"defaultLocale: no {field}")

    check(installer.get("Protocols") == ["tunora"], "Protocols is not [tunora]")
    check(installer.get("UpgradeBehavior") in {"install", "uninstallPrevious", "deny"}, "UpgradeBehavior")
    modes = installer.get("InstallModes", [])
    check(set(modes) <= {"interactive", "silent", "silentWithProgress"} and "silent" in modes, "InstallModes")

    release_url = cmake_cache(build_dir, "TUNORA_RELEASE_URL").rstrip("/") + "/"
    check(release_url.startswith("https://"), "the release's folder is not https://")
    setup = os.path.join(build_dir, f"{package_name}-setup.exe")
    msi = os.path.join(build_dir, f"{package_name}.msi")
    # The ARM64 build's setup of the same kind, listed where it was made before this package.
    arm64_setup = os.path.join(cmake_cache(build_dir, "TUNORA_ARM64_BUILD"),
                               package_name.replace("-x64", "-arm64", 1) + "-setup.exe")
    entries = installer.get("Installers", [])
    expected_entries = [("x64", "nullsoft", "user"), ("x64", "nullsoft", "machine"), ("x64", "msi", "machine")]
    if os.path.exists(arm64_setup):
        expected_entries += [("arm64", "nullsoft", "user"), ("arm64", "nullsoft", "machine")]
    check([(entry.get("Architecture"), entry.get("InstallerType"), entry.get("Scope")) for entry in entries] ==
          expected_entries, f"the entries are not {expected_entries}")
    expected_codes = [(code, table[code]["winget"]) for code in sorted(table) if code != 0]
    for entry in entries:
        what = f"{entry.get('Architecture')} {entry.get('InstallerType')} {entry.get('Scope')}"
        only_fields(what, entry, ENTRY_FIELDS)
        if entry.get("Architecture") == "arm64":
            built = arm64_setup
        else:
            built = setup if entry.get("InstallerType") == "nullsoft" else msi
        # The name as a part of an address: the version's "+" as %2B.
        address = release_url + urllib.parse.quote(os.path.basename(built), safe="")
        check(entry.get("InstallerUrl") == address, f"{what}: InstallerUrl {entry.get('InstallerUrl')}, expected {address}")
        sha256 = str(entry.get("InstallerSha256", ""))
        check(re.fullmatch(r"[0-9A-Fa-f]{64}", sha256) is not None, f"{what}: InstallerSha256 not 64 hex digits")
        check(sha256.lower() == sha256_of(built), f"{what}: InstallerSha256 is not the hash of {built}")
        for return_code in entry.get("ExpectedReturnCodes", []):
            only_fields(f"{what} return code", return_code, RETURN_CODE_FIELDS)
            check(return_code.get("ReturnResponse") in RESPONSES,
                  f"{what}: {return_code.get('ReturnResponse')} is no ReturnResponse")
            check(return_code.get("InstallerReturnCode") != 0, f"{what}: InstallerReturnCode 0")
        if entry.get("InstallerType") == "nullsoft":
            switches = entry.get("InstallerSwitches", {})
            only_fields(f"{what} switches", switches, SWITCH_FIELDS)
            expected = {"Silent": "/S", "SilentWithProgress": "/S", "InstallLocation": "/D=<INSTALLPATH>",
                        "Log": "/LOG=<LOGPATH>", "Upgrade": "/CloseTunora"}
            if entry.get("Scope") == "machine":
                expected["Custom"] = "/AllUsers"
                check(entry.get("ElevationRequirement") == "elevationRequired", f"{what}: ElevationRequirement")
            check(switches == expected, f"{what}: switches {switches}, expected {expected}")
            check(entry.get("ProductCode") == "Tunora", f"{what}: ProductCode is not the entry's key name")
            # What the setup writes as the entry's DisplayVersion, mapped to
            # the package's version.
            check(entry.get("AppsAndFeaturesEntries") ==
                  [{"DisplayName": "Tunora", "Publisher": "Tunora", "DisplayVersion": display_version,
                    "ProductCode": "Tunora"}],
                  f"{what}: AppsAndFeaturesEntries {entry.get('AppsAndFeaturesEntries')}")
            check([(item.get("InstallerReturnCode"), item.get("ReturnResponse"))
                   for item in entry.get("ExpectedReturnCodes", [])] == expected_codes,
                  f"{what}: ExpectedReturnCodes are not the table's {expected_codes}")
        else:
            properties = msi_properties(msi)
            check("ExpectedReturnCodes" not in entry, "msi: the setup's codes on the MSI")
            check(entry.get("ProductCode") == properties["ProductCode"],
                  f"msi: ProductCode {entry.get('ProductCode')}, the MSI's is {properties['ProductCode']}")
            features = entry.get("AppsAndFeaturesEntries", [])
            check(len(features) == 1, "msi: not one AppsAndFeaturesEntries entry")
            for feature in features:
                only_fields("msi AppsAndFeaturesEntries", feature, APPS_AND_FEATURES_FIELDS)
                check(feature.get("ProductCode") == properties["ProductCode"], "msi: entry's ProductCode")
                check(feature.get("UpgradeCode") == properties["UpgradeCode"], "msi: entry's UpgradeCode")
                check(feature.get("DisplayVersion") == properties["ProductVersion"], "msi: entry's DisplayVersion")
    print(f"checked {len(entries)} installers and {len(expected_codes)} return codes against "
          f"{os.path.basename(setup)} and {os.path.basename(msi)}")


def main():
    if sys.argv[1:] == ["version_order"]:
        version_order()
    else:
        mode, source_dir, build_dir = sys.argv[1:4]
        {"exit_codes": exit_codes, "switches": switches,
         "winget_manifest": winget_manifest}[mode](source_dir, build_dir)
    for failure in failures:
        print(f"FAILED: {failure}", file=sys.stderr)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
