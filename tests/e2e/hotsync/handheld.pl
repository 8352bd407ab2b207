#!/usr/bin/perl
# Handheld databases for the hotsync end-to-end tests, made and read with
# Palm::PDB as an independent reader and writer of the file format.
#
#   handheld.pl make FILE FLAGS [OPTION]...
#                                   TarvoPalmDB: 13 records, varied IDs,
#                                   attributes and categories, app-info and
#                                   sort-info blocks; FLAGS is byte 0 of the
#                                   request flags (byte 1 is 0x5A). Options:
#                                   ids=zero (every unique ID 0),
#                                   ids=shared (record 11 has record 0's ID),
#                                   extra=N (N more records of 60000 bytes)
#   handheld.pl dump FILE           one line per record and block
#   handheld.pl bytes FILE INDEX N  the first N bytes of record INDEX, hex
use strict;
use warnings;
use Digest::MD5 qw(md5_hex);
use Palm::PDB;
use Palm::Raw;

sub usage { die "usage: handheld.pl make FILE FLAGS | dump FILE | bytes FILE INDEX N\n" }

# The record's attribute byte as stored: flags high, category low.
sub attribute_byte {
  my ($record) = @_;
  my $a = $record->{attributes};
  return ($record->{category} // 0) | ($a->{dirty} || $a->{Dirty} ? 0x40 : 0)
       | ($a->{private} || $a->{Secret} ? 0x10 : 0);
}

sub load {
  my ($file) = @_;
  my $pdb = Palm::PDB->new;
  $pdb->Load($file);
  return $pdb;
}

my $command = shift // usage();
my $file = shift // usage();

if ($command eq 'make') {
  my $flags = hex(shift // usage());
  my %option = map { /^(\w+)=(.*)$/ ? ($1 => $2) : usage() } @ARGV;
  my $pdb = Palm::Raw->new;
  $pdb->{name} = 'TarvoPalmDB';
  $pdb->{creator} = 'KXvn';
  $pdb->{type} = 'Data';
  $pdb->{version} = 3;
  $pdb->{modnum} = 41;
  $pdb->{attributes}{backup} = 1;
  $pdb->{appinfo} = join '', map { chr(($_ * 7 + 3) & 0xFF) } 0 .. 79;
  $pdb->{sort} = "SORTINFO";
  for my $index (0 .. 12) {
    my $record = $pdb->append_Record;
    $record->{id} = 0x2A0000 + $index * 0x111;
    $record->{category} = ($index * 5) % 16;
    $record->{attributes}{dirty} = 1 if $index % 2;
    $record->{attributes}{private} = 1 if $index % 3 == 0;
    my $filler = join '', map { chr(($index * 31 + $_ * 3) & 0xFF) } 0 .. 63 + $index;
    if ($index == 0) {
      # Rate table: 166 entries, a few selected with rates, then the
      # application's own tail.
      my $table = '';
      for my $i (0 .. 165) {
        my $selected = ($i == 48 || $i == 154 || $i == 20) ? 1 : 0;
        $table .= pack('n N', $selected, $selected ? 0x2E6570EF : 0) . reverse(pack('d<', $selected ? 1 + $i / 100 : 0));
      }
      $record->{data} = $table . $filler;
    } elsif ($index == 11) {
      # Control record: flags (least significant byte first), update stamp,
      # basis USD (154), query date 5.3.2003, then the application's tail.
      $record->{data} = pack('C C N v n', $flags, 0x5A, 0x2E6570EF, 154, 0x2E65) . $filler;
    } else {
      $record->{data} = $filler;
    }
  }
  for my $index (1 .. ($option{extra} // 0)) {
    my $record = $pdb->append_Record;
    $record->{id} = 0x300000 + $index;
    $record->{data} = chr($index & 0xFF) x 60000;
  }
  my @records = @{$pdb->{records}};
  if (($option{ids} // '') eq 'zero') {
    $_->{id} = 0 for @records;
  } elsif (($option{ids} // '') eq 'shared') {
    $records[11]{id} = $records[0]{id};
  }
  $pdb->Write($file);
} elsif ($command eq 'dump') {
  my $pdb = load($file);
  printf "name %s type %s creator %s version %d\n", $pdb->{name}, $pdb->{type}, $pdb->{creator}, $pdb->{version};
  printf "appinfo %s\n", md5_hex($pdb->{appinfo} // '');
  printf "sortinfo %s\n", md5_hex($pdb->{sort} // '');
  my $index = 0;
  for my $record (@{$pdb->{records}}) {
    printf "record %d id 0x%06X attributes 0x%02X size %d data %s\n", $index++, $record->{id},
      attribute_byte($record), length $record->{data}, md5_hex($record->{data});
  }
} elsif ($command eq 'bytes') {
  my ($index, $count) = (shift // usage(), shift // usage());
  my $record = load($file)->{records}[$index] // die "no record $index\n";
  print join(' ', map { sprintf '%02X', ord } split //, substr($record->{data}, 0, $count)), "\n";
} else {
  usage();
}
