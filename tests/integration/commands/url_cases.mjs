// Builds the differential cases for the URL rule and Node's own parse of each.
// Usage: node url_cases.mjs <wpt-url folder> <output file>
// Output: one line per case: hex of the input's UTF-8 bytes, then "1" or "0" (Node parsed it),
// the protocol without its colon and the hostname, separated by tabs.
import fs from 'node:fs';
import path from 'node:path';

const [dataDir, outFile] = process.argv.slice(2);
const cases = new Set();
const add = (s) => cases.add(String(s).toWellFormed());

const urlData = JSON.parse(fs.readFileSync(path.join(dataDir, 'urltestdata.json'), 'utf8'));
for (const t of urlData) {
  if (typeof t !== 'object') continue;
  add(t.input);
  // The same input behind the two schemes that the rule looks at.
  if (typeof t.input === 'string' && !/^[a-zA-Z][a-zA-Z0-9+.-]*:/.test(t.input)) {
    add('http://' + t.input);
    add('https://' + t.input);
  }
  if (typeof t.hostname === 'string' && t.hostname !== '') {
    add('https://' + t.hostname + '/');
    add('https://' + t.hostname + '.localhost/');
  }
}
const idnaData = JSON.parse(fs.readFileSync(path.join(dataDir, 'IdnaTestV2.json'), 'utf8'));
for (const t of idnaData) {
  if (typeof t !== 'object') continue;
  add('https://' + t.input + '/');
  add('http://' + t.input + '/');
  add('https://' + t.input + '.localhost/');
  add('https://a.' + t.input + '/');
}

// Hostile variants around the allowed hosts.
const schemes = ['http', 'https', 'HTTP', 'hTtPs', 'ftp', 'ws', 'wss', 'file', 'mailto', 'javascript', 'foo'];
const separators = ['://', ':/', ':', ':\\\\', ':/\\', ':////', ' ://', '://\t'];
const userinfo = ['', 'user@', 'user:pass@', 'accounts.google.com@', 'localhost@', 'a@b@', '%40@', ':@', '@'];
const hosts = [
  'localhost', 'LOCALHOST', 'LocalHost', 'localhost.', 'localhost..', '.localhost', 'dev.localhost',
  'DEV.LOCALHOST', 'a.b.localhost', 'devlocalhost', 'localhost.evil.com', 'localhostx', 'xlocalhost',
  'loc%61lhost', '%6c%6f%63%61%6c%68%6f%73%74', 'localhost%2e', 'localhost%2Eevil.com', 'local%20host',
  'localhost%00', 'loc\thost', 'loc\nalhost', 'local\\host', 'local/host', 'local#host', 'localhost?',
  '127.0.0.1', '127.1', '127.0.1', '0x7f.0.0.1', '0X7F.1', '0177.0.0.1', '0177.1', '2130706433',
  '0x7f000001', '017700000001', '127.0.0.1.', '127.0.0.1..', '127.0.0.01', '127.00.0.1', '127.0.0.256',
  '127.0.0.1.2', '1.127.0.0.1', 'a.127.0.0.1', '127.0.0.1.localhost', '0x', '0x.0x.0x.0x', '4294967296',
  '%31%32%37%2e%30%2e%30%2e%31', '127%2E0%2E0%2E1', '[::1]', '[::ffff:127.0.0.1]', '[0:0:0:0:0:0:0:1]',
  '[::127.0.0.1]', '[::1', '::1]', '[localhost]', '192.168.1.10', '10.0.0.1',
  'accounts.google.com', 'ACCOUNTS.GOOGLE.COM', 'a.accounts.google.com', 'evilaccounts.google.com',
  'accounts.google.com.', 'accounts.google.com.evil.com', 'accounts.google.comevil', 'accounts%2egoogle%2ecom',
  'acc%6Funts.google.com', 'google.com', 'login.microsoftonline.com', 'LOGIN.microsoftonline.COM',
  'x.login.microsoftonline.com', 'login.microsoftonline.com.attacker.net', 'microsoftonline.com',
  'xn--', 'xn--localhost', 'xn--lcalhost-zxa', 'xn--mnchen-3ya.localhost', 'xn--ls8h.localhost',
  'XN--MNCHEN-3YA.localhost', 'xn--a.localhost', 'xn--zca.localhost',
  '\u0430ccounts.google.com', 'accounts\u3002google\u3002com', 'accounts\uFF0Egoogle\uFF0Ecom',
  '\uFF41\uFF43\uFF43\uFF4F\uFF55\uFF4E\uFF54\uFF53.google.com', 'local\u00ADhost', 'local\u200Bhost',
  'local\u200Dhost', 'local\u200Chost', 'local\uFEFFhost', '\u24DBocalhost', 'loca\u217Chost',
  '\uFF11\uFF12\uFF17.\uFF10.\uFF10.\uFF11', '127\u30020\u30020\u30021', '\u00DF.localhost', 'm\u00FCnchen.localhost',
  'M\u00DCNCHEN.LOCALHOST', 'fa\u00DF.de', '\u{1F4A9}.localhost', 'a..localhost', '\u0301.localhost',
  'a\u0301.localhost', 'localhost\uFF0F.evil', 'localhost\uFF03', 'local\u2044host', '\u0627\u0644.localhost',
  'a\u0627.localhost', '\u0131.localhost', 'K\u212A.localhost', 'localhost\u3002', '\uFFFD.localhost',
  '\u00A0localhost', 'localhost\u2028', 'a-.localhost', '-a.localhost', 'ab--c.localhost',
  'a'.repeat(64) + '.localhost', '\u00FC' + 'a'.repeat(63) + '.localhost', '', '%', '%zz.localhost', '%ff.localhost',
  '%c3%bc.localhost', '%C3%BC.LOCALHOST', '%e2%80%8d.localhost',
];
const ports = ['', ':80', ':0', ':65535', ':65536', ':abc', ':', ':8080', ':0080', ':-1', ': 80'];
const tails = ['', '/', '/p?q=1#f', '\\p', '?q', '#f', '/@evil.com', '@evil.com'];

for (const s of schemes) {
  for (const sep of separators) {
    for (const u of userinfo) {
      for (const h of hosts) {
        // The full product only where the rule can say yes; a lighter mix elsewhere.
        const rich = (s.toLowerCase() === 'http' || s.toLowerCase() === 'https') && (sep === '://' || sep === ':');
        const portList = rich ? ports : ['', ':80'];
        const tailList = rich ? tails : ['/'];
        for (const p of portList) for (const t of tailList) add(s + sep + u + h + p + t);
      }
    }
  }
}
// Mixed case of every letter pattern of one host, and C0/space padding.
const word = 'localhost';
for (let m = 0; m < (1 << word.length); m += 7) {
  let w = '';
  for (let i = 0; i < word.length; i++) w += (m >> i) & 1 ? word[i].toUpperCase() : word[i];
  add('http://' + w + '/');
  add('HtTp://DEV.' + w + ':1/');
}
for (const pad of ['', ' ', '\u0000', '\u001f', '\t', '\n ', ' \u000b']) {
  add(pad + 'http://localhost/' + pad);
  add(pad + 'https://accounts.google.com' + pad);
  add(pad + 'ht' + pad + 'tp://evil.com/' + pad);
}
for (const bad of ['', ' ', 'localhost', '/relative', '//localhost/', 'mailto:a@localhost', 'tel:+1', 'file:///etc/passwd',
  'file://localhost/etc', 'javascript:alert(1)', 'data:text/html,x', 'http:', 'https:', 'http://', 'https:///', 'http:\\\\localhost']) {
  add(bad);
}

const lines = [];
for (const input of cases) {
  let ok = '0', protocol = '', hostname = '';
  try {
    const u = new URL(input);
    ok = '1';
    protocol = u.protocol.replace(/:$/, '');
    hostname = u.hostname;
  } catch {}
  lines.push(Buffer.from(input, 'utf8').toString('hex') + '\t' + ok + '\t' + protocol + '\t' + hostname);
}
fs.writeFileSync(outFile, lines.join('\n') + '\n');
