// Writes a PKCS#12 file with node-forge's toPkcs12Asn1.
// Usage: node forge_p12.js KEY.pem CERT.pem PASSWORD ALGORITHM OUT.p12 [CA.pem...]
// ALGORITHM: 3des, aes128, aes192, aes256 or des (node-forge's names).
const fs = require("fs");
const forge = require("node-forge");

const [keyPath, certPath, password, algorithm, outPath, ...caPaths] = process.argv.slice(2);
const key = forge.pki.privateKeyFromPem(fs.readFileSync(keyPath, "utf8"));
const certs = [certPath, ...caPaths].map((p) => forge.pki.certificateFromPem(fs.readFileSync(p, "utf8")));
const asn1 = forge.pkcs12.toPkcs12Asn1(key, certs, password, {
  algorithm,
  friendlyName: "forge",
  generateLocalKeyId: true,
});
fs.writeFileSync(outPath, Buffer.from(forge.asn1.toDer(asn1).getBytes(), "binary"));
