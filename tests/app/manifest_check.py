"""The Windows application manifest must be well-formed XML (a broken one stops the
executable from starting at all) and carry what the program relies on: its identity,
no elevation, and per-monitor density awareness so that the theme sees the real ppi."""
import sys
import xml.etree.ElementTree as ET

ASM = "{urn:schemas-microsoft-com:asm.v1}"
ASM3 = "{urn:schemas-microsoft-com:asm.v3}"
root = ET.parse(sys.argv[1]).getroot()
problems = []

identity = root.find(ASM + "assemblyIdentity")
if identity is None or identity.get("name") != "OstrelInkory":
    problems.append("assembly name is not OstrelInkory")
if (root.findtext(ASM + "description") or "").strip() != "Ostrel Inkory":
    problems.append("description is not 'Ostrel Inkory'")
levels = [e.get("level") for e in root.iter(ASM3 + "requestedExecutionLevel")]
if levels != ["asInvoker"]:
    problems.append("execution level is %r, not asInvoker" % levels)
aware = [e.text.strip() for e in root.iter() if e.tag.endswith("}dpiAwareness") or e.tag.endswith("}dpiAware")]
if not any("PerMonitor" in a or a.endswith("/PM") for a in aware):
    problems.append("not aware of each monitor's density: %r" % aware)
if any(e.tag.endswith("}longPathAware") for e in root.iter()):
    problems.append("opts in to long paths")
oses = [e for e in root.iter() if e.tag.endswith("}supportedOS")]
if len(oses) != 5:
    problems.append("%d supported systems listed, not Vista to 10 (5)" % len(oses))

for p in problems:
    print(p)
sys.exit(1 if problems else 0)
